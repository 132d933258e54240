import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

// The folder panel, and the file panel in its two file modes. Choose gives
// what is highlighted, or with nothing highlighted the folder shown; the
// path field always shows the folder shown. A path can be typed (Ctrl+L puts
// the cursor there; Return goes to the folder), and a new folder can be made
// in the one shown. OpenFile lists the files the filters let through and
// gives the one highlighted; SaveFile gives the typed name in the folder
// shown, and keeps that name while the person moves between folders.
Sheet {
    id: panel

    enum Mode { ChooseFolder, OpenFile, SaveFile }

    property int mode: FolderPanel.ChooseFolder
    property string message
    property string acceptText: qsTr("Choose")
    property bool allowsCreation: true
    // File modes: the files listed ("*.png"), and the ending a saved name gets.
    property var nameFilters: []
    property string defaultSuffix
    // SaveFile: the name typed.
    property alias fileName: nameField.text
    // The folder shown, and what is highlighted in it (empty: nothing).
    property url folder
    property url picked
    property bool pickedIsFolder: true
    // Makes a folder in the one shown; the path made, or "" with `error` set.
    property var createFolder: (parent, name) => {
        const made = FolderChoice.createFolder(parent, name)
        panel.error = made.error
        return made.path
    }
    property string error
    property bool creating: false
    readonly property bool listsFiles: mode !== FolderPanel.ChooseFolder
    readonly property bool canAccept: mode === FolderPanel.OpenFile
                                      ? (picked.toString().length > 0 && !pickedIsFolder) || pathEdited
                                      : mode === FolderPanel.SaveFile ? nameField.text.trim().length > 0 || pathEdited
                                      : true
    readonly property bool pathEdited: pathField.text !== FolderChoice.displayPath(folder)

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
        folder = start.toString().length > 0 ? start : folderModel.rootFolder
        openFolder(folder)
        open()
        if (mode === FolderPanel.SaveFile) {
            nameField.forceActiveFocus()
            // The name without its ending is what a person retypes.
            const dot = nameField.text.lastIndexOf(".")
            nameField.select(0, dot > 0 ? dot : nameField.text.length)
        } else {
            folderList.forceActiveFocus()
        }
    }

    function openFolder(url) {
        folder = url
        pick("", true)
        error = ""
        showFolderPath()
    }

    // Typing not gone to is dropped: the field shows the folder shown.
    function showFolderPath() {
        pathField.text = FolderChoice.displayPath(panel.folder)
    }

    function pick(url, isFolder) {
        picked = url
        pickedIsFolder = isFolder
        if (url.toString().length === 0)
            folderList.currentIndex = -1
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

    function finish(result) {
        panel.close()
        panel.chosen(result)
    }

    function accept() {
        // A path typed and not yet gone to is the one meant.
        if (pathEdited && !goToTypedPath())
            return
        if (mode === FolderPanel.ChooseFolder) {
            finish(picked.toString().length > 0 ? picked : folder)
        } else if (picked.toString().length > 0 && pickedIsFolder) {
            // A highlighted folder is opened first, the typed name kept.
            openFolder(picked)
        } else if (mode === FolderPanel.OpenFile) {
            if (picked.toString().length > 0)
                finish(picked)
        } else {
            const named = FolderChoice.fileNamed(folder, nameField.text, defaultSuffix)
            if (named.error.length > 0)
                panel.error = named.error
            else
                finish(named.file)
        }
    }

    // Return on the highlighted row: a folder is opened in the file modes.
    function acceptRow() {
        if (listsFiles && picked.toString().length > 0 && pickedIsFolder)
            openFolder(picked)
        else
            accept()
    }

    FolderListModel {
        id: folderModel
        folder: panel.folder
        showFiles: panel.listsFiles
        showDirs: true
        showDirsFirst: true
        nameFilters: panel.nameFilters
        caseSensitive: false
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
                // Return goes to a typed path, else it is Choose.
                onAccepted: panel.pathEdited ? panel.goToTypedPath() : panel.accept()
            }
        }
        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 1
            // Only a border: a screen reader goes straight to the list.
            Accessible.ignored: true
            ListView {
                id: folderList
                objectName: "folderList"
                anchors.fill: parent
                clip: true
                model: folderModel
                currentIndex: -1
                activeFocusOnTab: true
                Accessible.role: Accessible.List
                Accessible.name: panel.listsFiles ? qsTr("Files and folders") : qsTr("Folders")
                // With no current row yet, the list itself is ringed.
                FocusRing {
                    parent: folderList
                    shown: folderList.activeFocus && folderList.currentIndex < 0
                }
                ScrollBar.vertical: ScrollBar { }
                // Arrows, Home, End and the page keys move the highlight;
                // Return takes it. Moved here, never by the view itself, so a
                // folder read again highlights nothing.
                function highlight(row) {
                    if (count === 0)
                        return
                    const to = Math.max(0, Math.min(count - 1, row))
                    currentIndex = to
                    positionViewAtIndex(to, ListView.Contain)
                    panel.pick(folderModel.get(to, "fileUrl"), folderModel.get(to, "fileIsDir"))
                    panel.showFolderPath()
                }
                readonly property int pageRows: Math.max(1, Math.floor(height / 32))
                Keys.onPressed: (event) => {
                    const at = currentIndex
                    const moves = {
                        [Qt.Key_Down]: at < 0 ? 0 : at + 1,
                        [Qt.Key_Up]: at < 0 ? 0 : at - 1,
                        [Qt.Key_Home]: 0,
                        [Qt.Key_End]: count - 1,
                        [Qt.Key_PageDown]: at + pageRows,
                        [Qt.Key_PageUp]: at - pageRows,
                    }
                    if (event.modifiers === Qt.NoModifier && moves[event.key] !== undefined) {
                        highlight(moves[event.key])
                        event.accepted = true
                    } else if (event.key === Qt.Key_Backspace && folderModel.parentFolder.toString().length > 0) {
                        panel.openFolder(folderModel.parentFolder)
                        event.accepted = true
                    }
                }
                Keys.onReturnPressed: panel.acceptRow()
                Keys.onEnterPressed: panel.acceptRow()
                delegate: ItemDelegate {
                    id: entry
                    required property int index
                    required property string fileName
                    required property url fileUrl
                    required property bool fileIsDir
                    width: ListView.view.width
                    text: entry.fileName
                    focusPolicy: Qt.NoFocus
                    highlighted: panel.picked.toString() === entry.fileUrl.toString()
                    Accessible.role: Accessible.ListItem
                    Accessible.selected: highlighted
                    FocusRing {
                        shown: folderList.activeFocus && entry.ListView.isCurrentItem
                        onFill: entry.highlighted
                    }
                    onClicked: {
                        panel.pick(entry.fileUrl, entry.fileIsDir)
                        folderList.currentIndex = entry.index
                        panel.showFolderPath()
                        if (panel.mode === FolderPanel.SaveFile && !entry.fileIsDir)
                            nameField.text = entry.fileName
                    }
                    onDoubleClicked: entry.fileIsDir ? panel.openFolder(entry.fileUrl) : panel.accept()
                    contentItem: RowLayout {
                        spacing: 6
                        SymbolImage {
                            visible: panel.listsFiles && entry.fileIsDir
                            symbol: "folder"
                        }
                        Label {
                            Layout.fillWidth: true
                            text: entry.fileName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                            color: entry.highlighted ? Theme.palette.highlightedText : Theme.text
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: panel.mode === FolderPanel.SaveFile
            spacing: 6
            Label {
                text: qsTr("Name:")
                textFormat: Text.PlainText
            }
            ThemedTextField {
                id: nameField
                objectName: "fileNameField"
                Layout.fillWidth: true
                selectByMouse: true
                placeholderText: qsTr("File name")
                Accessible.name: qsTr("File name")
                onAccepted: panel.accept()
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
                        panel.pick(FolderChoice.typedFolder(made, panel.folder).folder, true)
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
            DefaultButton {
                objectName: "folderChooseButton"
                text: panel.acceptText
                enabled: panel.canAccept
                onClicked: panel.accept()
            }
        }
    }
}
