import QtQuick
import QtTest
import Halvorine
import Halvorine.Views

Item {
    id: root
    width: 900
    height: 700

    ImportReviewHost {
        id: host
        anchors.fill: parent
        library: importSupport.library
    }

    TestCase {
        name: "ImportReview"
        when: windowShown

        // Opens the sheet on a new folder and waits for its review state.
        function review(files) {
            importSupport.holdScans(host.controller)
            host.controller.startScan(importSupport.makeFolder(files), importSupport.library)
            importSupport.releaseScan()
            tryCompare(host.controller, "isScanning", false)
            compare(host.controller.isPresented, true)
        }

        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }
        function localPath(url) {
            return decodeURIComponent(url.toString().replace(/^file:\/\//, ""))
        }
        // The colour a button is filled with, beside its label.
        function buttonFill(button) {
            waitForRendering(button)
            // The whole scene, sheets included, in window coordinates.
            const image = grabImage(button.Window.contentItem)
            const p = button.mapToItem(null, 5, button.height / 2)
            return image.pixel(Math.round(p.x), Math.round(p.y))
        }
        function distance(a, b) {
            return Math.abs(a.r - b.r) + Math.abs(a.g - b.g) + Math.abs(a.b - b.b)
        }

        // A typed path is taken: after Return and Import, and by Import alone.
        function test_aTypedFolderPathIsImported() {
            verify(findChild(host, "importFolderPanel") === null, "made before a folder is asked for")
            for (const pressReturn of [true, false]) {
                const folder = importSupport.makeFolder(2)
                importSupport.holdScans(host.controller)
                host.chooseFolder()
                const panel = findChild(host, "importFolderPanel")
                tryVerify(() => panel.opened)
                const field = findChild(panel.contentItem, "folderPathField")
                keyClick(Qt.Key_L, Qt.ControlModifier)
                tryVerify(() => field.activeFocus)
                typeText(localPath(folder))
                if (pressReturn) {
                    keyClick(Qt.Key_Return)
                    compare(panel.folder.toString(), folder.toString())
                }
                const importButton = findChild(panel.contentItem, "folderChooseButton")
                compare(importButton.text, "Import")
                verify(importButton.enabled)
                mouseClick(importButton)
                tryVerify(() => !panel.visible)
                importSupport.releaseScan()
                tryCompare(host.controller, "isScanning", false)
                compare(host.controller.isPresented, true, "pressing Return first: " + pressReturn)
                compare(host.controller.selectedCount, 2)
                keyClick(Qt.Key_Escape)
                compare(host.controller.isPresented, false)
            }

            // A path that names no folder is said, and the panel stays.
            host.chooseFolder()
            const panel = findChild(host, "importFolderPanel")
            tryVerify(() => panel.opened)
            keyClick(Qt.Key_L, Qt.ControlModifier)
            typeText("/no/such/folder")
            mouseClick(findChild(panel.contentItem, "folderChooseButton"))
            verify(panel.opened)
            compare(findChild(panel.contentItem, "folderError").text, "There’s no folder “/no/such/folder”.")
            mouseClick(findChild(panel.contentItem, "folderCancelButton"))
            tryVerify(() => !panel.visible)
            compare(host.controller.isPresented, false)
        }

        function rowNamed(list, name) {
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                const row = list.itemAtIndex(i)
                if (row && row.text === name)
                    return row
            }
            return null
        }

        // What is highlighted is imported, after a path typed and gone to
        // (even one naming the folder already shown), by mouse or by keys;
        // the next panel opens where the last import came from.
        function test_bAPickAfterATypedPathIsWhatIsImported() {
            const folder = importSupport.makeFolder(2)
            const parent = localPath(folder).replace(/\/[^/]*$/, "")
            const name = localPath(folder).split("/").pop()
            for (const byKeys of [false, true]) {
                importSupport.holdScans(host.controller)
                host.chooseFolder()
                const panel = findChild(host, "importFolderPanel")
                tryVerify(() => panel.opened)
                const field = findChild(panel.contentItem, "folderPathField")
                const list = findChild(panel.contentItem, "folderList")
                if (byKeys) {
                    compare(panel.folder.toString(), folder.toString(), "opens at the folder last imported")
                    tryVerify(() => list.activeFocus)
                    keyClick(Qt.Key_Backspace)
                    compare(localPath(panel.folder), parent)
                    tryVerify(() => list.count > 1)
                    keyClick(Qt.Key_Home)
                    for (let i = 0; i < list.count && !localPath(panel.picked).endsWith("/" + name); ++i)
                        keyClick(Qt.Key_Down)
                    compare(localPath(panel.picked), localPath(folder))
                    keyClick(Qt.Key_Return)
                } else {
                    for (const typed of [parent, parent + "/."]) {
                        keyClick(Qt.Key_L, Qt.ControlModifier)
                        tryVerify(() => field.activeFocus)
                        typeText(typed)
                        keyClick(Qt.Key_Return)
                        compare(localPath(panel.folder), parent)
                        compare(field.text, parent, "the field shows the folder shown")
                    }
                    let row = null
                    tryVerify(() => (row = rowNamed(list, name)) !== null)
                    mouseClick(row)
                    verify(row.highlighted)
                    mouseClick(findChild(panel.contentItem, "folderChooseButton"))
                }
                tryVerify(() => !panel.visible)
                importSupport.releaseScan()
                tryCompare(host.controller, "isScanning", false)
                compare(host.controller.isPresented, true)
                compare(host.controller.selectedCount, 2, byKeys ? "by keys" : "by mouse")
                keyClick(Qt.Key_Escape)
                compare(host.controller.isPresented, false)
            }
        }

        // With nothing selected, Import is drawn as a button that cannot be
        // used, not filled as the one to press.
        function test_importLooksDisabledWithNothingSelected() {
            review(2)
            const button = findChild(host, "importButton")
            const plain = buttonFill(findChild(host, "cancelButton"))
            mouseClick(findChild(host, "deselectAllButton"))
            compare(button.enabled, false)
            const off = buttonFill(button)
            mouseClick(findChild(host, "selectAllButton"))
            verify(button.enabled)
            const on = buttonFill(button)
            verify(distance(off, plain) < distance(off, on),
                   "without a selection " + off + ", like Cancel " + plain + " rather than " + on)
            keyClick(Qt.Key_Escape)
            compare(host.controller.isPresented, false)
        }

        function test_importShowsItsProgressAndCancelStopsAfterTheFileInHand() {
            review(3)
            importSupport.holdPlacing(host.controller)
            const before = importSupport.trackCount()
            const button = findChild(host, "importButton")
            mouseClick(button)
            const text = findChild(host, "importProgressText")
            tryCompare(text, "text", "Importing 1 of 3…")
            verify(findChild(host, "importProgress").visible)
            compare(findChild(host, "importProgressBar").to, 3)
            compare(button.enabled, false)
            keyClick(Qt.Key_Return)   // a second run is not started
            // The rows' switches hold the selection the import started with.
            const list = findChild(host, "candidateList")
            tryVerify(() => list.itemAtIndex(0) !== null)
            const rowSwitch = findChild(list.itemAtIndex(0), "candidateSwitch")
            verify(rowSwitch.checked)
            compare(rowSwitch.enabled, false)
            mouseClick(rowSwitch)
            host.controller.setAllSelected(false)
            verify(rowSwitch.checked)
            compare(host.controller.selectedCount, 3)

            importSupport.releasePlace()
            tryCompare(text, "text", "Importing 2 of 3…")
            compare(findChild(host, "importProgressBar").value, 1)
            mouseClick(findChild(host, "cancelButton"))
            compare(text.text, "Cancelling after this file…")
            compare(host.controller.isPresented, true)

            importSupport.releasePlace()
            tryCompare(host.controller, "isPresented", false, 10000)
            compare(importSupport.trackCount(), before + 2)
            compare(host.controller.importedCount, 2)
            compare(host.controller.isImporting, false)
            compare(findChild(host, "importToast").text, "Import cancelled: 2 of 3 tracks imported.")
            importSupport.stopHoldingPlacing(host.controller)
            tryCompare(host.controller, "importComplete", false, 4000)
        }

        function test_escapeAndReturnWhileScanningDoNothing() {
            importSupport.holdScans(host.controller)
            host.controller.startScan(importSupport.makeFolder(2), importSupport.library)
            compare(host.controller.isScanning, true)
            tryVerify(() => findChild(host, "scanningState") && findChild(host, "scanningState").visible)
            keyClick(Qt.Key_Escape)
            keyClick(Qt.Key_Return)
            compare(host.controller.isPresented, true)
            compare(host.controller.isScanning, true)

            importSupport.releaseScan()
            tryCompare(host.controller, "isScanning", false)
            compare(host.controller.selectedCount, 2)
            compare(findChild(host, "importButton").text, "Import 2 tracks")
            // In review, Escape closes the sheet.
            keyClick(Qt.Key_Escape)
            compare(host.controller.isPresented, false)
        }

        function test_anImportThatAddsNothingShowsTheAlertUntilOK() {
            review(1)
            importSupport.occupy(importSupport.firstDestination())
            const before = importSupport.trackCount()
            keyClick(Qt.Key_Return)
            tryCompare(host.controller, "hasImportError", true, 10000)
            const alert = findChild(host, "importFailedAlert")
            tryCompare(alert, "opened", true)
            verify(host.controller.importError.startsWith("No tracks could be imported."))
            // Escape dismisses the alert, not the sheet.
            keyClick(Qt.Key_Escape)
            tryCompare(host.controller, "hasImportError", false)
            compare(host.controller.isPresented, true)
            compare(importSupport.trackCount(), before)
            compare(host.controller.selectedCount, 1)
            keyClick(Qt.Key_Escape)
            compare(host.controller.isPresented, false)
        }

        // A folder of only broken files says none could be read, and names
        // each with its cause.
        function test_filesThatCannotBeReadAreListedWithTheirCause() {
            importSupport.scanFreely(host.controller)
            host.controller.startScan(importSupport.makeBrokenFolder(2), importSupport.library)
            tryCompare(host.controller, "isScanning", false, 10000)
            const empty = findChild(host, "emptyFolderMessage")
            verify(empty.visible)
            compare(empty.text, "None of the audio files in the selected folder could be read.")
            compare(findChild(host, "unreadableFiles").text, "2 files couldn’t be read")
            const list = findChild(host, "unreadableList")
            tryCompare(list, "count", 2)
            // Laid out a moment after its rows come, later on a loaded machine.
            tryVerify(() => list.visible && list.height > 0)
            const cause = "Its audio or tags could not be read; the file may be damaged."
            const lines = [list.itemAtIndex(0).text, list.itemAtIndex(1).text].sort()
            compare(lines, ["broken1.flac — " + cause, "broken2.flac — " + cause])
            keyClick(Qt.Key_Escape)
            compare(host.controller.isPresented, false)
        }

        function test_returnImportsOnlyWithASelectionAndTheToastTimesOut() {
            review(2)
            host.controller.setAllSelected(false)
            const button = findChild(host, "importButton")
            compare(button.text, "Import")
            compare(button.enabled, false)
            const before = importSupport.trackCount()
            keyClick(Qt.Key_Return)
            wait(300)
            compare(importSupport.trackCount(), before)
            compare(host.controller.isPresented, true)
            compare(host.controller.hasImportError, false)

            host.controller.setAllSelected(true)
            keyClick(Qt.Key_Return)
            tryCompare(host.controller, "importComplete", true, 10000)
            compare(importSupport.trackCount(), before + 2)
            compare(host.controller.isPresented, false)
            compare(findChild(host, "importToast").text, "2 tracks imported")
            // The music screen's 2.5 s.
            tryCompare(host.controller, "importComplete", false, 4000)
            compare(findChild(host, "importToast").text, "")
        }
    }
}
