import QtQuick
import QtQuick.Controls
import Halvorine

// "Export M3U8…": the file panel proposing the playlist's name, then, when
// the chosen file exists, a confirmation before it is replaced. The
// controller writes the file; a failure is said in an alert.
Item {
    id: flow
    // A playlist or smart-playlist detail controller.
    required property var controller
    property url pendingURL
    // Where the next export starts: the folder of the last one.
    property url lastFolder
    property string failure

    function start() {
        if (!savePanel.item)
            savePanel.active = true
        const panel = savePanel.item
        panel.fileName = controller.exportFileName
        panel.openAt(FolderChoice.nearestFolder(Format.localPath(flow.lastFolder)), "", true)
    }
    function write(url) {
        if (controller.exportTargetExists(url)) {
            pendingURL = url
            replaceDialog.open()
        } else {
            save(url)
        }
    }
    function save(url) {
        const said = controller.exportTo(url)
        if (said.length > 0) {
            failure = said
            failedAlert.open()
        }
    }

    // Made the first time an export is asked for: the panel lists and
    // watches the folder it shows.
    Loader {
        id: savePanel
        active: false
        sourceComponent: FolderPanel {
            objectName: "exportDialog"
            mode: FolderPanel.SaveFile
            title: qsTr("Export M3U8")
            acceptText: qsTr("Export")
            nameFilters: ["*.m3u8"]
            defaultSuffix: "m3u8"
            onChosen: (file) => {
                flow.lastFolder = FolderChoice.nearestFolder(Format.localPath(file))
                flow.write(file)
            }
        }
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
        onAccepted: flow.save(flow.pendingURL)
    }

    Sheet {
        id: failedAlert
        objectName: "exportFailedAlert"
        modal: true
        width: 360
        closePolicy: Popup.CloseOnEscape
        title: qsTr("Export Failed")
        Label {
            objectName: "exportFailureText"
            width: parent.width
            text: flow.failure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "exportFailedOK"
                text: qsTr("OK")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
