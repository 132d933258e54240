import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// The maintenance screen offscreen over a library of real files.
Item {
    id: root
    width: 900
    height: 1100

TestCase {
    id: test
    name: "Maintenance"
    when: windowShown

    Component {
        id: screenComponent
        Item {
            anchors.fill: parent
            property alias screen: maintenance
            WindowState { id: winState }
            LibraryMaintenanceView {
                id: maintenance
                anchors.fill: parent
                windowState: winState
            }
        }
    }

    function openScreen() {
        tryCompare(App.maintenance, "isRunning", false, 20000)
        const host = createTemporaryObject(screenComponent, root)
        waitForRendering(host)
        return host.screen
    }
    function clickAndWait(screen, name) {
        const button = findChild(screen, name)
        verify(button && button.visible && button.enabled, name)
        mouseClick(button)
        tryCompare(App.maintenance, "isRunning", false, 20000)
    }
    function reportTexts(screen) {
        const texts = []
        for (const line of App.maintenance.reportLines)
            texts.push(line.text)
        return texts
    }

    function test_confirmationComesBeforeRemovals() {
        testSupport.prepareLibrary(2)
        const screen = openScreen()
        const scan = findChild(screen, "scanButton")
        compare(scan.text, "Scan && Reconcile")  // "&&" shows one "&"
        mouseClick(scan)
        verify(App.maintenance.isRunning)
        compare(scan.text, "Scanning…")
        verify(!findChild(screen, "organizeButton").enabled)
        tryCompare(App.maintenance, "isRunning", false, 20000)
        compare(reportTexts(screen), ["2 added"])
        compare(findChild(screen, "statusToast").text, "Scan complete.")

        testSupport.removeFile(0)
        clickAndWait(screen, "scanButton")
        const remove = findChild(screen, "removeMissingButton")
        tryCompare(remove, "visible", true)
        compare(remove.text, "Remove 1 Missing Tracks…")

        // Asking opens the confirmation and removes nothing; Cancel keeps all.
        const confirm = findChild(screen, "removeConfirm")
        mouseClick(remove)
        tryCompare(confirm, "opened", true)
        compare(confirm.title, "Remove 1 tracks whose files are missing?")
        compare(testSupport.trackCount(), 2)
        mouseClick(findChild(confirm.footer, "confirmationCancel"))
        tryCompare(confirm, "visible", false)
        verify(!App.maintenance.isRunning)
        compare(testSupport.trackCount(), 2)

        mouseClick(remove)
        tryCompare(confirm, "opened", true)
        mouseClick(findChild(confirm.footer, "confirmationAction"))
        tryCompare(App.maintenance, "isRunning", false, 20000)
        compare(testSupport.trackCount(), 1)
        verify(findChild(screen, "removalsAppliedLine").visible)
        verify(!remove.visible)
        compare(findChild(screen, "statusToast").text, "Reconcile complete.")
    }

    function test_statusLineTimesOut() {
        testSupport.prepareLibrary(0)
        App.maintenance.statusTimeout = 300
        const screen = openScreen()
        const toast = findChild(screen, "statusToast")
        mouseClick(findChild(screen, "pruneButton"))
        compare(toast.text, "Removed dangling playlist entries.")
        verify(!App.maintenance.isRunning)
        tryCompare(toast, "text", "", 5000)
        App.maintenance.statusTimeout = 3000
    }

    function test_reFetchAllAsksFirst() {
        testSupport.prepareLibrary(1)
        const screen = openScreen()
        clickAndWait(screen, "scanButton")
        const confirm = findChild(screen, "refetchAllConfirm")
        mouseClick(findChild(screen, "refetchAllButton"))
        tryCompare(confirm, "opened", true)
        compare(confirm.title, "Re-fetch artwork for all " + testSupport.trackCount() + " tracks?")
        verify(!App.maintenance.isRunning)
        keyClick(Qt.Key_Escape)
        tryCompare(confirm, "visible", false)
        verify(!App.maintenance.isRunning)
    }

    function test_runShowsProgressOnItsCardAndCancels() {
        testSupport.prepareLibrary(3)
        testSupport.useSlowServices(400)
        const screen = openScreen()
        clickAndWait(screen, "scanButton")
        mouseClick(findChild(screen, "refetchAllButton"))
        const confirm = findChild(screen, "refetchAllConfirm")
        tryCompare(confirm, "opened", true)
        mouseClick(findChild(confirm.footer, "confirmationAction"))
        tryCompare(App.maintenance, "runningAction", "refetchAll")
        // Earlier tests' tracks stay in the library's stores.
        tryVerify(() => /^1 of \d+ tracks$/.test(App.maintenance.progressText))
        const cancel = findChild(screen, "refetchAllCancel")
        verify(cancel.visible && cancel.enabled)
        verify(!findChild(screen, "organizeCancel").visible, "only the running card shows progress")
        verify(!findChild(screen, "organizeButton").enabled)

        mouseClick(cancel)
        verify(App.maintenance.isCancelling)
        tryCompare(App.maintenance, "isRunning", false, 20000)
        verify(/^Stopped after 1 of \d+ tracks; found artwork for 0\.$/.test(findChild(screen, "statusToast").text))
        verify(!cancel.visible)
    }

    function test_unreachableServiceStopsTheRunAndSaysSoUntilTheNextRun() {
        testSupport.prepareLibrary(3)
        testSupport.useClosedPort()
        App.maintenance.statusTimeout = 200
        const screen = openScreen()
        const toast = findChild(screen, "statusToast")
        clickAndWait(screen, "scanButton")
        clickAndWait(screen, "fetchArtworkButton")
        compare(toast.text, "Couldn’t reach MusicBrainz; check your internet connection and try again.")
        // An error does not fade like a success does.
        wait(600)
        compare(toast.text, "Couldn’t reach MusicBrainz; check your internet connection and try again.")
        verify(toast.visible)
        clickAndWait(screen, "scanButton")
        compare(toast.text, "Scan complete.")
        tryCompare(toast, "text", "", 5000)
        App.maintenance.statusTimeout = 3000
    }
}
}
