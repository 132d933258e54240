import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// Run with the dark palette: a radio button that is not chosen and a switch
// that is off must stand out from the window they sit on, as they do in the
// light palette; and so must every switch, radio button, check box and text
// field of every sheet, each opened as a person opens it in the smallest
// window, where it also stays below the menu bar.
TestCase {
    id: testCase
    name: "DarkControls"
    when: windowShown

    // In a window of ours, which hands its controls the system palette.
    Component {
        id: controls
        ZeltoWindow {
            width: 300
            height: 80
            visible: true
            Row {
                objectName: "row"
                x: 16
                y: 16
                spacing: 24
                ThemedRadioButton { objectName: "radio" }
                ThemedSwitch { objectName: "switch" }
                // Off and unusable ("Already in library" in an import).
                ThemedSwitch { objectName: "disabledSwitch"; enabled: false }
            }
        }
    }
    function luminance(c) {
        const channel = (v) => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
    }
    function contrast(a, b) {
        const la = luminance(a)
        const lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }
    // The strongest contrast any pixel of a control's indicator has against
    // the window colour behind it.
    function strongestContrast(image, pane, control, background) {
        const r = control.indicator.mapToItem(pane, 0, 0, control.indicator.width, control.indicator.height)
        let best = 1
        for (let y = Math.floor(r.y); y < Math.ceil(r.y + r.height); ++y) {
            for (let x = Math.floor(r.x); x < Math.ceil(r.x + r.width); ++x)
                best = Math.max(best, contrast(image.pixel(x, y), background))
        }
        return best
    }

    function test_controlsThatAreOffStandOutFromTheWindow() {
        verify(Theme.dark, "the test runs in the dark palette")
        const window = createTemporaryObject(controls, testCase)
        const pane = window.contentItem
        waitForRendering(pane)
        const image = grabImage(pane)
        const background = image.pixel(2, 2)
        verify(luminance(background) < 0.1, "a dark window: " + background)
        for (const name of ["radio", "switch", "disabledSwitch"]) {
            const control = findChild(pane, name)
            verify(!control.checked)
            // The contrast asked of the parts of a control a person must see.
            const measured = strongestContrast(image, pane, control, background)
            verify(measured >= 3, name + ": " + measured.toFixed(2) + ":1")
        }
    }

    Component {
        id: mainWindowComponent
        MainWindow {
            scenes: QtObject {
                function showSettings() { }
                function showAbout() { }
                function openMainWindow() { }
            }
        }
    }

    function typeText(text) {
        for (const c of text)
            keyClick(c)
    }
    function within(r, bounds) {
        return r.x >= bounds.x - 0.5 && r.y >= bounds.y - 0.5 && r.x + r.width <= bounds.x + bounds.width + 0.5
               && r.y + r.height <= bounds.y + bounds.height + 0.5
    }
    // What a person must make out in a sheet: the indicators of its
    // switches, radio buttons and check boxes (usable or not: a switch that
    // is off shows where it is) and the edges of its text fields, where
    // shown whole (not scrolled away).
    function partsToSee(item, overlay, bounds, found) {
        if (!item.visible || item.opacity === 0)
            return found
        const r = item.mapToItem(overlay, 0, 0, item.width, item.height)
        if (item.indicator !== undefined && item.indicator !== null && item.indicator.visible
                && item.indicator.width > 0) {
            const i = item.indicator.mapToItem(overlay, 0, 0, item.indicator.width, item.indicator.height)
            if (within(i, bounds))
                found.push({ control: item, rect: i, edge: false })
        } else if (item.echoMode !== undefined && item.placeholderText !== undefined && item.background
                   && within(r, bounds)) {
            // (A field without a frame of its own sits in one its container draws.)
            found.push({ control: item, rect: r, edge: true })
        }
        const clip = item.flickableDirection !== undefined || item.clip ? r : bounds
        const inner = { x: Math.max(bounds.x, clip.x), y: Math.max(bounds.y, clip.y),
                        width: Math.min(bounds.x + bounds.width, clip.x + clip.width) - Math.max(bounds.x, clip.x),
                        height: Math.min(bounds.y + bounds.height, clip.y + clip.height) - Math.max(bounds.y, clip.y) }
        for (let i = 0; i < item.children.length; ++i)
            partsToSee(item.children[i], overlay, inner, found)
        return found
    }
    // The strongest contrast a part has against what lies just beside it:
    // for an indicator any of its pixels, for a text field its edge.
    function partContrast(image, part) {
        const r = part.rect
        const y0 = Math.round(r.y + r.height / 2)
        const background = image.pixel(Math.floor(r.x) - 3, y0)
        let best = 1
        for (let y = Math.floor(r.y); y < Math.ceil(r.y + r.height); ++y) {
            for (let x = Math.floor(r.x); x < Math.ceil(r.x + r.width); ++x) {
                const onEdge = x < r.x + 2 || x >= r.x + r.width - 2 || y < r.y + 2 || y >= r.y + r.height - 2
                if (!part.edge || onEdge)
                    best = Math.max(best, contrast(image.pixel(x, y), background))
            }
        }
        return best
    }
    // A sheet that is open: below the menu bar and inside the window, with
    // every part a person must see at 3:1 or better.
    function checkSheet(window, sheet, what) {
        tryVerify(() => sheet.opened, 5000, what + " opens")
        const overlay = sheet.parent
        tryVerify(() => sheet.y >= window.menuBar.height, 2000,
                  what + ": top " + sheet.y + " below the menu bar's " + window.menuBar.height)
        verify(sheet.y + sheet.height <= window.height + 0.5, what + " inside the window")
        verify(sheet.x >= 0 && sheet.x + sheet.width <= window.width + 0.5, what + " inside the window")
        waitForRendering(overlay)
        // The whole scene, which the overlay covers at the window's origin.
        const image = grabImage(overlay.Window.contentItem)
        const bounds = { x: sheet.x, y: sheet.y, width: sheet.width, height: sheet.height }
        const parts = []
        for (const root of [sheet.header, sheet.contentItem, sheet.footer]) {
            if (root)
                partsToSee(root, overlay, bounds, parts)
        }
        for (const part of parts) {
            const measured = partContrast(image, part)
            verify(measured >= 3, what + ": " + part.control + " " + (part.control.objectName || part.control.text)
                   + " at " + measured.toFixed(2) + ":1")
        }
        return parts.length
    }
    function windowContent(window) { return findChild(window, "windowContent").item }

    function test_everySheetStandsOutBelowTheMenuBar() {
        testSupport.refuseOnlineServices()
        const window = createTemporaryObject(mainWindowComponent, null)
        window.show()
        window.width = window.minimumWidth
        window.height = window.minimumHeight
        tryCompare(window, "height", window.minimumHeight)

        // Onboarding's folder panel.
        const field = findChild(window, "libraryPathField")
        tryVerify(() => field !== null)
        mouseClick(findChild(window, "browseButton"))
        const libraryPanel = findChild(window, "libraryFolderPanel")
        checkSheet(window, libraryPanel, "library folder panel")
        mouseClick(findChild(libraryPanel.contentItem, "folderCancelButton"))
        tryVerify(() => !libraryPanel.visible)
        field.text = testSupport.tempPath + "/Dark Library"
        mouseClick(findChild(window, "getStartedButton"))
        tryVerify(() => findChild(window, "contentColumn") !== null)
        testSupport.addTrack("Blue", "Joni", "Blue", 1)
        const state = windowContent(window).windowState

        // The import's folder panel, then its review with every file off.
        const incoming = testSupport.makeAudioFolder("Incoming", 3)
        mouseClick(findChild(window, "importFolder"))
        const importPanel = findChild(window, "importFolderPanel")
        checkSheet(window, importPanel, "import folder panel")
        keyClick(Qt.Key_L, Qt.ControlModifier)
        typeText(incoming)
        mouseClick(findChild(importPanel.contentItem, "folderChooseButton"))
        tryVerify(() => findChild(window, "importReviewSheet") !== null, 5000)
        const review = findChild(window, "importReviewSheet")
        tryVerify(() => review.opened && findChild(review, "reviewState").visible, 10000)
        mouseClick(findChild(review, "deselectAllButton"))
        verify(checkSheet(window, review, "import review") >= 3)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !review.visible)

        // An album's re-fetch, from its tile's menu.
        const grid = findChild(window, "albumsGrid")
        tryVerify(() => grid !== null && grid.itemAtIndex(0) !== null)
        waitForRendering(grid)
        mouseClick(grid.itemAtIndex(0), 20, 20, Qt.RightButton)
        const menu = findChild(window, "albumContextMenu")
        tryVerify(() => menu.opened)
        mouseClick(findChild(window, "refetchItem"))
        tryVerify(() => findChild(window, "refetchSheet") !== null)
        const refetch = findChild(window, "refetchSheet")
        checkSheet(window, refetch, "re-fetch sheet")
        mouseClick(findChild(refetch, "refetchCancel"))
        tryVerify(() => findChild(window, "refetchSheet") === null || !findChild(window, "refetchSheet").visible)

        // The playlists screen's name alert and smart-playlist editor.
        state.select(WindowState.Playlists)
        for (const item of ["newPlaylistItem", "newSmartPlaylistItem"]) {
            tryVerify(() => findChild(window, "playlistsPlusButton") !== null)
            mouseClick(findChild(window, "playlistsPlusButton"))
            const plus = findChild(window, "playlistsPlusMenu")
            tryVerify(() => plus.opened)
            mouseClick(findChild(plus, item))
            tryVerify(() => !plus.visible)
            const name = item === "newPlaylistItem" ? "newPlaylistDialog" : "smartPlaylistEditor"
            tryVerify(() => findChild(window, name) !== null)
            const sheet = findChild(window, name)
            checkSheet(window, sheet, name)
            keyClick(Qt.Key_Escape)
            tryVerify(() => findChild(window, name) === null || !findChild(window, name).visible)
        }

        // Adding a podcast.
        state.select(WindowState.Podcasts)
        tryVerify(() => findChild(window, "addPodcastButton") !== null)
        mouseClick(findChild(window, "addPodcastButton"))
        tryVerify(() => findChild(window, "podcastSearchSheet") !== null)
        checkSheet(window, findChild(window, "podcastSearchSheet"), "add-podcast sheet")
        keyClick(Qt.Key_Escape)
        tryVerify(() => findChild(window, "podcastSearchSheet") === null)

        // A new device's profile.
        state.select(WindowState.Devices)
        tryVerify(() => findChild(window, "addDeviceButton") !== null)
        mouseClick(findChild(window, "addDeviceButton"))
        tryVerify(() => findChild(window, "deviceProfileEditor") !== null)
        checkSheet(window, findChild(window, "deviceProfileEditor"), "device profile editor")
        keyClick(Qt.Key_Escape)
        tryVerify(() => findChild(window, "deviceProfileEditor") === null)

        // A maintenance confirmation.
        state.select(WindowState.Library)
        tryVerify(() => findChild(window, "refetchAllButton") !== null)
        mouseClick(findChild(window, "refetchAllButton"))
        const confirm = findChild(window, "refetchAllConfirm")
        checkSheet(window, confirm, "maintenance confirmation")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !confirm.visible)
    }
}
