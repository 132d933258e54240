import QtQuick
import Halvorine
import QtQuick.Controls

// What the music screen lays over itself for "Import Folder…": the import
// controller it owns, the folder panel, the review sheet and the toast that
// confirms an import. Call chooseFolder() (or the controller's, with the
// library) from the screen's action. A screen that shows its own toast from
// the controller sets showsToast to false.
Item {
    id: host
    property Library library
    property bool showsToast: true
    readonly property FolderImportController controller: importController

    function chooseFolder() {
        importController.chooseFolder(host.library)
    }

    FolderImportController {
        id: importController
        onFolderPanelRequested: {
            if (!folderPanel.item)
                folderPanel.setSource("FolderPanel.qml", { objectName: "importFolderPanel", acceptText: qsTr("Import") })
            folderPanel.item.openAt(FolderChoice.nearestFolder(importController.lastFolder),
                                    qsTr("Choose a folder to import music from."), true)
        }
        onImportCompleted: toastTimer.restart()
    }

    // Made the first time a folder is asked for, then kept: the panel lists
    // and watches the folder it shows, which no start should wait for. Named
    // by file, so a start does not load the panel's modules either.
    Loader { id: folderPanel }
    Connections {
        target: folderPanel.item
        function onChosen(folder) { importController.folderChosen(folder) }
    }

    // Made the first time a review is presented, then kept; by file, as the
    // panel.
    Loader {
        id: sheet
        Connections {
            target: importController
            function onIsPresentedChanged() {
                if (importController.isPresented && !sheet.item)
                    sheet.setSource("ImportReviewSheet.qml", { controller: importController })
            }
        }
    }

    StatusToast {
        objectName: "importToast"
        visible: host.showsToast
        text: importController.importComplete ? importController.toastText : ""
    }

    // The toast's 2.5 s; it also ends a completion no toast shows.
    Timer {
        id: toastTimer
        interval: 2500
        onTriggered: importController.importComplete = false
    }
}
