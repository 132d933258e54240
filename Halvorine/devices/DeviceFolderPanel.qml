import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

// The folder panel of the profile editor: one folder, no files. "Choose"
// takes the folder shown unless the person picked one of its subfolders
// (nothing is picked when it opens); a new folder can be made where asked.
Dialog {
    id: panel
    property string message
    property bool allowsCreation: false
    // The folder shown, and the subfolder picked in it (empty: none).
    property url folder
    property url picked
    // Makes a folder in the one shown; the path made, or "" with `error` set.
    property var createFolder: null
    property string error

    signal chosen(url folder)

    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.NoAutoClose
    width: Math.min(440, (Overlay.overlay ? Overlay.overlay.width : 440) - 40)
    height: Math.min(420, (Overlay.overlay ? Overlay.overlay.height : 420) - 40)
    padding: 12

    function openAt(start, text, creation) {
        message = text
        allowsCreation = creation
        error = ""
        creating = false
        picked = ""
        folder = start.toString().length > 0 ? start : folderModel.rootFolder
        open()
    }
    property bool creating: false

    function openFolder(url) {
        folder = url
        picked = ""
        error = ""
    }

    FolderListModel {
        id: folderModel
        folder: panel.folder
        showFiles: false
        showDirs: true
        showHidden: false
        showDotAndDotDot: false
        sortCaseSensitive: false
    }

    Shortcut {
        sequence: "Escape"
        enabled: panel.opened
        onActivated: panel.close()
    }

    contentItem: ColumnLayout {
        spacing: 8
        Label {
            Layout.fillWidth: true
            text: panel.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Button {
                objectName: "folderUpButton"
                Layout.preferredWidth: implicitHeight + 8
                icon.name: Icons.name("chevron.up")
                enabled: folderModel.parentFolder.toString().length > 0
                onClicked: panel.openFolder(folderModel.parentFolder)
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Enclosing Folder")
                Accessible.name: qsTr("Enclosing Folder")
            }
            Label {
                objectName: "shownFolder"
                Layout.fillWidth: true
                text: decodeURIComponent(panel.folder.toString().replace(/^file:\/\//, ""))
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                color: Theme.secondary
            }
        }
        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 1
            ListView {
                id: folderList
                objectName: "folderList"
                anchors.fill: parent
                clip: true
                model: folderModel
                currentIndex: -1
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar { }
                delegate: ItemDelegate {
                    id: entry
                    required property string fileName
                    required property url fileUrl
                    width: ListView.view.width
                    text: entry.fileName
                    highlighted: panel.picked.toString() === entry.fileUrl.toString()
                    onClicked: panel.picked = entry.fileUrl
                    onDoubleClicked: panel.openFolder(entry.fileUrl)
                    contentItem: Label {
                        text: entry.fileName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: panel.creating
            spacing: 6
            TextField {
                id: newName
                objectName: "newFolderName"
                Layout.fillWidth: true
                placeholderText: qsTr("Folder name")
                onAccepted: createButton.clicked()
            }
            Button {
                id: createButton
                objectName: "createFolderButton"
                text: qsTr("Create")
                enabled: newName.text.trim().length > 0
                onClicked: {
                    if (!panel.createFolder)
                        return
                    const made = panel.createFolder(panel.folder, newName.text)
                    if (made.length > 0) {
                        panel.creating = false
                        panel.error = ""
                        panel.picked = "file://" + made.split("/").map(encodeURIComponent).join("/")
                    }
                }
            }
        }
        Label {
            objectName: "folderError"
            Layout.fillWidth: true
            visible: panel.error.length > 0
            text: panel.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#dc3545"
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Button {
                objectName: "newFolderButton"
                visible: panel.allowsCreation
                text: qsTr("New Folder")
                onClicked: {
                    newName.text = ""
                    panel.creating = true
                    newName.forceActiveFocus()
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "folderCancelButton"
                text: qsTr("Cancel")
                onClicked: panel.close()
            }
            Button {
                objectName: "folderChooseButton"
                text: qsTr("Choose")
                highlighted: true
                onClicked: {
                    const result = panel.picked.toString().length > 0 ? panel.picked : panel.folder
                    panel.close()
                    panel.chosen(result)
                }
            }
        }
    }
}
