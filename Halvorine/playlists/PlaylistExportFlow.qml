import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Halvorine

// "Export M3U8…": a save dialog proposing the playlist's name, then, when
// the chosen file exists, a confirmation before it is replaced. The
// controller writes the file (and logs a failure; nothing is shown).
Item {
    id: flow
    // A playlist or smart-playlist detail controller.
    required property var controller
    property url pendingURL

    function start() {
        saveDialog.selectedFile = saveDialog.currentFolder + "/" + encodeURIComponent(controller.exportFileName)
        saveDialog.open()
    }
    function write(url) {
        if (controller.exportTargetExists(url)) {
            pendingURL = url
            replaceDialog.open()
        } else {
            controller.exportTo(url)
        }
    }

    FileDialog {
        id: saveDialog
        objectName: "exportDialog"
        title: qsTr("Export M3U8")
        acceptLabel: qsTr("Export")
        fileMode: FileDialog.SaveFile
        nameFilters: [qsTr("M3U8 playlists (*.m3u8)")]
        defaultSuffix: "m3u8"
        options: FileDialog.DontConfirmOverwrite
        onAccepted: flow.write(selectedFile)
    }

    Sheet {
        id: replaceDialog
        objectName: "replaceDialog"
        modal: true
        width: 340
        closePolicy: Popup.CloseOnEscape
        title: qsTr("Replace Existing File?")
        Label {
            width: parent.width
            text: qsTr("A file named “%1” already exists. Replacing it overwrites its contents.")
                  .arg(Format.localPath(flow.pendingURL).split("/").pop())
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "replaceButton"
                text: qsTr("Replace")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onAccepted: flow.controller.exportTo(flow.pendingURL)
    }
}
