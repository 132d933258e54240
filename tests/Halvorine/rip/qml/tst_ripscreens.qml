import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// The rip screen offscreen over the real controller, a disc image as "sr9"
// and the loopback MusicBrainz.
TestCase {
    id: test
    name: "RipScreens"
    width: 640
    height: 520
    visible: true
    when: windowShown

    property int doneCalls: 0

    Component {
        id: viewComponent
        CDRipView {
            width: test.width
            height: test.height
            controller: ripSupport.controller
            bsdName: "sr9"
            library: ripSupport.library
            onDone: test.doneCalls++
        }
    }

    function init() {
        ripSupport.serveEditions(1, 0)
        ripSupport.resetLibrary([])
        doneCalls = 0
    }

    function openView() {
        const view = createTemporaryObject(viewComponent, test)
        verify(view !== null)
        return view
    }
    function screenName(view) {
        const item = findChild(view, "ripScreen").item
        return item ? item.objectName : ""
    }
    function shown(view, name) {
        const item = findChild(view, name)
        return item !== null && item.visible
    }
    function waitForScreen(view, name) {
        tryVerify(() => screenName(view) === name, 10000, "the " + name + " shows")
        waitForRendering(view)
    }
    function ctrlReturn() {
        keyClick(Qt.Key_Return, Qt.ControlModifier)
    }
    function buttonsShown(view) {
        const names = ["ejectButton", "replaceAllButton", "ripMissingButton", "startRippingButton",
                       "retryButton", "finishedEjectButton", "doneButton"]
        return names.filter(name => shown(view, name))
    }
    function rowItem(view, index) {
        const list = findChild(view, "trackList")
        list.positionViewAtIndex(index, ListView.Contain)
        return list.itemAtIndex(index)
    }

    function test_lookupThenEditions() {
        ripSupport.serveEditions(2, 600)
        const view = openView()
        compare(screenName(view), "lookingUpScreen")
        waitForScreen(view, "releaseScreen")

        // The official edition is chosen; both are offered in the lookup's order.
        const picker = findChild(view, "editionPicker")
        verify(shown(view, "editionPicker"))
        compare(picker.count, 2)
        compare(picker.currentIndex, 1)
        compare(ripSupport.controller.editionLabels, ["Alpha  ·  2001, Promotion", "Alpha  ·  2001"])
        compare(findChild(view, "releaseTitle").text, "Alpha")
        compare(findChild(view, "releaseSubtitle").text, "The Band · 2001")
        picker.activated(0)
        compare(ripSupport.controller.selectedIndex, 0)
        compare(picker.currentIndex, 0)
        compare(findChild(view, "trackList").count, 3)

        // One release: no edition row.
        ripSupport.serveEditions(1, 0)
        ripSupport.controller.requestStartLookup("sr9", ripSupport.library)
        tryCompare(ripSupport.controller, "editionLabels", ["Alpha  ·  2001"])
        verify(!shown(view, "editionPicker"))
    }

    function test_lookupFailureAndTryAgain() {
        ripSupport.serveStatus(500)
        const view = openView()
        waitForScreen(view, "lookupFailedScreen")
        compare(findChild(view, "lookupFailureMessage").text,
                "MusicBrainz had a problem (HTTP 500).")
        ctrlReturn()
        compare(screenName(view), "lookupFailedScreen")
        ripSupport.serveEditions(1, 0)
        mouseClick(findChild(view, "tryAgainButton"))
        waitForScreen(view, "releaseScreen")
    }

    function test_libraryCases_data() {
        return [
            { tag: "none held", held: [], banner: "", buttons: ["startRippingButton"], ripped: [0, 1, 2] },
            { tag: "some held", held: [0], banner: "1 of 3 tracks are already in your library.",
              buttons: ["ejectButton", "replaceAllButton", "ripMissingButton"], ripped: [1, 2] },
            { tag: "all held", held: [0, 1, 2], banner: "This album is already in your library.",
              buttons: ["ejectButton", "replaceAllButton"], ripped: [] },
        ]
    }
    function test_libraryCases(data) {
        ripSupport.resetLibrary(data.held)
        const ejectsBefore = ripSupport.ejects.length
        const view = openView()
        waitForScreen(view, "releaseScreen")
        compare(shown(view, "libraryBanner"), data.banner.length > 0)
        if (data.banner.length > 0)
            compare(findChild(view, "libraryBannerText").text, data.banner)
        compare(buttonsShown(view), data.buttons)
        for (let i = 0; i < 3; ++i) {
            const row = rowItem(view, i)
            const held = data.held.indexOf(i) >= 0
            compare(row.status, held ? "inLibrary" : "listed")
            compare(findChild(row, "inLibraryMark").visible, held)
        }

        // Ctrl+Return starts what the prominent button starts, and nothing else.
        ctrlReturn()
        if (data.ripped.length === 0) {
            wait(200)
            compare(ripSupport.controller.stateKind, CDRipController.Ready)
        } else {
            tryCompare(ripSupport.controller, "stateKind", CDRipController.Finished, 20000)
        }
        compare(ripSupport.rippedIndices, data.ripped)
        compare(ripSupport.ejects.length, ejectsBefore)
    }

    function test_ripProgressResultsRetryAndDone() {
        const view = openView()
        waitForScreen(view, "releaseScreen")
        ripSupport.holdRip(true)
        ripSupport.failTrackOnce(1)
        mouseClick(findChild(view, "startRippingButton"))

        // Ripping: the first track half done, no button at all.
        tryCompare(ripSupport.controller, "stateKind", CDRipController.Ripping)
        tryCompare(rowItem(view, 0), "status", "ripping")
        compare(findChild(view, "progressLabel").text, "Ripping track 1 of 3…")
        verify(findChild(view, "progressBar").value > 0)
        compare(buttonsShown(view), [])
        ctrlReturn()
        compare(ripSupport.controller.stateKind, CDRipController.Ripping)

        // Finished with the second track failed.
        ripSupport.holdRip(false)
        tryCompare(ripSupport.controller, "stateKind", CDRipController.Finished, 20000)
        waitForRendering(view)
        compare(findChild(view, "summaryText").text, "2 of 3 tracks added · 1 failed")
        compare(buttonsShown(view), ["retryButton", "finishedEjectButton", "doneButton"])
        const failed = rowItem(view, 1)
        compare(failed.status, "failed")
        verify(findChild(failed, "rowError").text.startsWith("Sector read failed"))
        compare(rowItem(view, 0).status, "done")

        // The retry rips the failed track alone and asks for no eject.
        mouseClick(findChild(view, "retryButton"))
        tryCompare(findChild(view, "summaryText"), "text", "3 tracks added to library", 20000)
        compare(ripSupport.rippedIndices, [0, 1, 2, 1])
        verify(!shown(view, "retryButton"))

        // Ctrl+Return is "Done": reset, then the window's done.
        ctrlReturn()
        compare(doneCalls, 1)
        compare(ripSupport.controller.stateKind, CDRipController.LookingUp)
        compare(screenName(view), "lookingUpScreen")
    }

    function test_ejectEjectsThenResets() {
        ripSupport.resetLibrary([0, 1, 2])
        const view = openView()
        waitForScreen(view, "releaseScreen")
        const ejectsBefore = ripSupport.ejects.length
        mouseClick(findChild(view, "ejectButton"))
        compare(ripSupport.ejects.slice(ejectsBefore), ["eject /dev/sr9"])
        compare(ripSupport.controller.stateKind, CDRipController.LookingUp)
        compare(screenName(view), "lookingUpScreen")
        compare(doneCalls, 0)
    }
}
