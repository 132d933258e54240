import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

// The folder panel: one folder, no files. The accepting button takes the
// folder shown unless the person picked one of its subfolders (nothing is
// picked when it opens). The path can be typed (Ctrl+L puts the cursor
// there; Return goes to the folder), and a new folder can be made in the
// one shown.
Sheet {
    id: panel
    property string message
    property string acceptText: qsTr("Choose")
    property bool allowsCreation: true
    // The folder shown, and the subfolder picked in it (empty: none).
    property url folder
    property url picked
    // Makes a folder in the one shown; the path made, or "" with `error` set.
    property var createFolder: (parent, name) => {
        const made = FolderChoice.createFolder(parent, name)
        panel.error = made.error
        return made.path
    }
    property string error
    property bool creating: false

    signal chosen(url folder)

    modal: true
    closePolicy: Popup.NoAutoClose
    width: Math.min(440, (parent ? parent.width : 440) - 40)
    preferredHeight: 420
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

    function openFolder(url) {
        folder = url
        picked = ""
        error = ""
    }

    // Goes to the folder the path field names; false (with `error` said)
    // when it names none.
    function goToTypedPath() {
        const typed = FolderChoice.typedFolder(pathField.text, panel.folder)
        if (typed.error.length > 0) {
            panel.error = typed.error
            return false
        }
        openFolder(typed.folder)
        return true
    }

    function accept() {
        // A path typed and not yet gone to is the one meant.
        if (pathField.text !== FolderChoice.displayPath(panel.folder) && !goToTypedPath())
            return
        const result = panel.picked.toString().length > 0 ? panel.picked : panel.folder
        panel.close()
        panel.chosen(result)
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
    Shortcut {
        sequences: ["Ctrl+L"]
        enabled: panel.opened
        onActivated: {
            pathField.forceActiveFocus()
            pathField.selectAll()
        }
    }

    contentItem: ColumnLayout {
        spacing: 8
        Label {
            Layout.fillWidth: true
            visible: text.length > 0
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
            ThemedTextField {
                id: pathField
                objectName: "folderPathField"
                Layout.fillWidth: true
                text: FolderChoice.displayPath(panel.folder)
                selectByMouse: true
                placeholderText: qsTr("Folder path")
                Accessible.name: qsTr("Folder path")
                onAccepted: panel.goToTypedPath()
                // Shows the folder again when it changes, typed or not.
                Connections {
                    target: panel
                    function onFolderChanged() { pathField.text = FolderChoice.displayPath(panel.folder) }
                }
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
                        color: entry.highlighted ? Theme.palette.highlightedText : Theme.text
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: panel.creating
            spacing: 6
            ThemedTextField {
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
            color: Theme.destructive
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
                text: panel.acceptText
                highlighted: true
                onClicked: panel.accept()
            }
        }
    }
}
