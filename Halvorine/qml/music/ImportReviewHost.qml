import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Dialogs

// What the music screen lays over itself for "Import Folder…": the import
// controller it owns, the folder panel, the review sheet and the toast that
// confirms an import. Call chooseFolder() from the screen's action.
Item {
    id: host
    property Library library
    readonly property FolderImportController controller: importController
    property alias toastInterval: toastTimer.interval

    function chooseFolder() {
        importController.chooseFolder(host.library)
    }

    FolderImportController {
        id: importController
        onFolderPanelRequested: folderDialog.open()
        onImportCompleted: toastTimer.restart()
    }

    FolderDialog {
        id: folderDialog
        title: qsTr("Choose a folder to import music from")
        acceptLabel: qsTr("Import")
        options: FolderDialog.ReadOnly
        onAccepted: importController.folderChosen(selectedFolder)
    }

    ImportReviewSheet {
        controller: importController
    }

    StatusToast {
        objectName: "importToast"
        text: importController.importComplete ? importController.toastText : ""
    }

    Timer {
        id: toastTimer
        interval: 2500
        onTriggered: importController.importComplete = false
    }
}
