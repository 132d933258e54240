import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// The window offscreen: onboarding, the sidebar's disc rows, the detail
// column, the eject request and the settings panes. Test functions run in
// name order; the "0" test runs before onboarding.
TestCase {
    id: test
    name: "Shell"
    when: windowShown

    property var mainWindow: null

    Component {
        id: mainWindowComponent
        MainWindow {
            scenes: QtObject {
                property int settingsShown: 0
                property int windowsOpened: 0
                function showSettings() { ++settingsShown }
                function showAbout() { }
                function openMainWindow() { ++windowsOpened }
            }
        }
    }
    Component { id: settingsComponent; SettingsWindow { } }
    Component { id: aboutComponent; AboutWindow { } }
    Component {
        id: preferencesComponent
        ApplicationWindow {
            width: 480
            height: 320
            visible: true
            PreferencesView { anchors.fill: parent }
        }
    }

    function openMainWindow() {
        if (!mainWindow) {
            mainWindow = mainWindowComponent.createObject(null)
            mainWindow.show()
        }
        return mainWindow
    }
    function windowState() {
        return findChild(mainWindow, "windowContent").item.windowState
    }
    // The Repeater's rows are children of the sidebar's column only.
    function discRow(name) {
        const rows = findChild(mainWindow, "sidebarRows").children
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].objectName === "sidebarDisc_" + name)
                return rows[i]
        }
        return null
    }
    function detailText() {
        const item = findChild(mainWindow, "detailColumn").item
        return item === null ? null : (item.title !== undefined ? item.title : item.text)
    }

    function typeText(text) {
        for (const c of text)
            keyClick(c)
    }

    // Onboarding's folder panel takes a typed path and makes a new folder
    // there, which becomes the library path.
    function test_00_theLibraryFolderPanelTakesATypedPathAndMakesAFolder() {
        const window = openMainWindow()
        const field = findChild(window, "libraryPathField")
        const typical = field.text
        const panel = findChild(window, "libraryFolderPanel")
        mouseClick(findChild(window, "browseButton"))
        tryVerify(() => panel.opened)
        const path = findChild(panel.contentItem, "folderPathField")
        keyClick(Qt.Key_L, Qt.ControlModifier)
        tryVerify(() => path.activeFocus)
        typeText(testSupport.tempPath)
        keyClick(Qt.Key_Return)
        compare(Format.localPath(panel.folder), testSupport.tempPath)
        // The folder shown, named another way: the field shows it as it is.
        keyClick(Qt.Key_L, Qt.ControlModifier)
        typeText(testSupport.tempPath + "/.")
        keyClick(Qt.Key_Return)
        compare(path.text, testSupport.tempPath)

        mouseClick(findChild(panel.contentItem, "newFolderButton"))
        const name = findChild(panel.contentItem, "newFolderName")
        tryVerify(() => name.visible && name.activeFocus)
        typeText("My Music")
        keyClick(Qt.Key_Return)
        tryVerify(() => !name.visible)
        mouseClick(findChild(panel.contentItem, "folderChooseButton"))
        tryVerify(() => !panel.visible)
        compare(field.text, testSupport.tempPath + "/My Music")
        verify(App.coordinator.canGetStarted(field.text))
        field.text = typical
    }

    function test_0_settingsPanesShowTheirDefaults() {
        const window = createTemporaryObject(preferencesComponent, null)
        waitForRendering(window.contentItem)
        compare(findChild(window, "libraryLocation").text, "Not set")
        verify(findChild(window, "moveFilesSetting").checked)
        verify(!findChild(window, "copyFilesSetting").checked)
        verify(!findChild(window, "checkForUpdatesButton").enabled, "no update feed configured")

        findChild(window, "preferencesTabs").currentIndex = 1
        const format = findChild(window, "outputFormatPicker")
        const bitrate = findChild(window, "bitratePicker")
        compare(format.currentText, "Keep Original")
        compare(bitrate.currentText, "320 kbps")
        verify(!bitrate.enabled)
        compare(findChild(window, "readingModePicker").currentText, "Direct (raw sectors)")

        format.activated(1)
        compare(App.settings.defaultOutputFormat, "mp3")
        verify(bitrate.enabled)
        bitrate.activated(1)
        compare(App.settings.defaultBitrate, 192)
        format.activated(0)
        verify(!bitrate.enabled)
        compare(bitrate.currentText, "192 kbps", "the stored bitrate stays")

        findChild(window, "preferencesTabs").currentIndex = 2
        compare(findChild(window, "folderStructurePicker").currentText, "Artist / Album / Track")
        verify(findChild(window, "syncPlaylistsSwitch").checked)
        verify(findChild(window, "syncPodcastsSwitch").checked)

        // Ctrl+Tab and Ctrl+Shift+Tab go round the panes.
        window.requestActivate()
        tryVerify(() => window.active)
        const tabs = findChild(window, "preferencesTabs")
        tabs.currentIndex = 0
        const keys = [
            { key: Qt.Key_Tab, modifiers: Qt.ControlModifier, pane: 1 },
            { key: Qt.Key_Tab, modifiers: Qt.ControlModifier, pane: 2 },
            { key: Qt.Key_Tab, modifiers: Qt.ControlModifier, pane: 0 },
            { key: Qt.Key_Backtab, modifiers: Qt.ControlModifier | Qt.ShiftModifier, pane: 2 },
            { key: Qt.Key_Backtab, modifiers: Qt.ControlModifier | Qt.ShiftModifier, pane: 1 },
        ]
        for (const k of keys) {
            keyClick(k.key, k.modifiers)
            compare(tabs.currentIndex, k.pane)
        }
    }

    function test_a_onboardingCompletesAndTheWindowSwitches() {
        const window = openMainWindow()
        const field = findChild(window, "libraryPathField")
        const getStarted = findChild(window, "getStartedButton")
        verify(field.text.endsWith("/Music/Halvorine"))
        verify(findChild(window, "moveFilesChoice").checked)
        verify(getStarted.enabled)
        field.text = ""
        verify(!getStarted.enabled)
        field.text = "   "
        verify(!getStarted.enabled, "a path of only spaces names no folder")

        // Settings is open through onboarding and follows it.
        const settings = createTemporaryObject(preferencesComponent, null)
        const location = findChild(settings, "libraryLocation")
        compare(location.text, "Not set")

        // A folder that cannot be made is refused, and says why; Return on
        // the focused button presses it.
        window.requestActivate()
        tryVerify(() => window.active)
        field.text = "/proc/zelto-library"
        getStarted.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        const error = findChild(window, "onboardingError")
        verify(error.visible)
        verify(error.text.startsWith("Can’t create the folder “/proc/zelto-library”: "), error.text)
        verify(!App.coordinator.isOnboarded)
        compare(App.settings.libraryRootPath, "")

        // Return in the folder field gets started.
        field.text = testSupport.tempPath + "/Library Root"
        mouseClick(findChild(window, "copyFilesChoice"))
        field.forceActiveFocus()
        keyClick(Qt.Key_Return)
        tryVerify(() => findChild(window, "contentColumn") !== null)
        verify(App.coordinator.isOnboarded)
        verify(App.settings.copyImportedFiles)
        compare(App.settings.libraryRootPath, testSupport.tempPath + "/Library Root")
        compare(location.text, testSupport.tempPath + "/Library Root")
        compare(App.coordinator.onboardingError, "")
        compare(App.shownMainWindows, 1)
        compare(detailText(), "Select a track or album")
    }

    function test_b_discRowsFollowTheDrive() {
        const window = openMainWindow()
        testSupport.insertDisc("sr0")
        testSupport.insertDisc("sr1")
        tryCompare(windowState(), "discs", ["sr0", "sr1"])
        tryVerify(() => discRow("sr1") !== null)
        const first = discRow("sr0")
        const second = discRow("sr1")
        compare(first.text, "CD Rip")
        // The second row is laid out a frame after it appears.
        tryVerify(() => first.y < second.y, 5000, "rows in the order the discs arrived")
        tryVerify(() => findChild(window, "sidebarMaintenance").y < first.y)

        testSupport.removeDisc("sr0")
        tryVerify(() => discRow("sr0") === null)
        verify(discRow("sr1") !== null)
    }

    function test_c_detailColumnFollowsTheSelection() {
        const window = openMainWindow()
        const cases = [
            { row: "sidebarPlaylists", detail: "Select a track" },
            { row: "sidebarPodcasts", detail: "No Episode Selected" },
            { row: "sidebarDevices", detail: "No Device Selected" },
            { row: "sidebarMaintenance", detail: null },
            { row: "sidebarMusic", detail: "Select a track or album" },
        ]
        for (const c of cases) {
            mouseClick(findChild(window, c.row))
            compare(detailText(), c.detail, c.row)
            verify(findChild(window, c.row).highlighted, c.row)
        }
    }

    function test_d_anEjectRequestReachesTheEjectorOnce() {
        const window = openMainWindow()
        testSupport.insertDisc("sr1")
        tryVerify(() => discRow("sr1") !== null)
        mouseClick(discRow("sr1"))
        const state = windowState()
        compare(state.selectedDisc, "sr1")
        compare(detailText(), "Select a track")
        state.ripController.pendingEjectBSDName = "sr1"
        compare(testSupport.ejects, ["eject /dev/sr1"])
        compare(state.ripController.pendingEjectBSDName, undefined)

        testSupport.removeDisc("sr1")
        tryCompare(state, "selection", WindowState.Music)
        compare(testSupport.ejects.length, 1)
    }

    function test_d2_menusShowTheirShortcuts() {
        // Items made on first open must not lie outside the scene meanwhile.
        failOnWarning(/not placed in the graphics scene/)
        const window = openMainWindow()
        // The menus' items are made when first opened; their shortcuts work before.
        window.requestActivate()
        tryVerify(() => window.active)
        keyClick(Qt.Key_N, Qt.ControlModifier)
        keyClick(Qt.Key_Comma, Qt.ControlModifier)
        compare(window.scenes.windowsOpened, 1)
        compare(window.scenes.settingsShown, 1)

        const menus = window.menuBar.menus
        const counts = []
        for (let round = 0; round < 2; ++round) {
            const shown = {}
            for (let m = 0; m < menus.length; ++m) {
                mouseClick(window.menuBar.itemAt(m))
                tryVerify(() => menus[m].opened)
                waitForRendering(menus[m].contentItem)
                counts[m] = menus[m].count
                for (let i = 0; i < menus[m].count; ++i) {
                    const item = menus[m].itemAt(i)
                    if (item && item.objectName === "shortcutMenuItem")
                        shown[item.text] = item.shortcutText
                }
                verify(menus[m].height > counts[m] * 10, "the menu is as tall as its items: " + menus[m].height)
                keyClick(Qt.Key_Escape)
                tryVerify(() => !menus[m].visible)
            }
            compare(shown["Settings…"], "Ctrl+,")
            compare(shown["Quit Halvorine"], "Ctrl+Q")
            compare(shown["New Window"], "Ctrl+N")
            compare(shown["Close Window"], "Ctrl+W")
            const screens = ["Music", "Playlists", "Podcasts", "Devices", "Maintenance", "CD Rip"]
            for (let i = 0; i < screens.length; ++i)
                compare(shown[screens[i]], "Ctrl+" + (i + 1))
            compare(shown["Go to Sidebar"], "Ctrl+0")
            compare(counts, [6, 2, 8], "each item once, however often the menu opens")
        }

        // And once the menus are made, a shortcut still acts once.
        keyClick(Qt.Key_N, Qt.ControlModifier)
        compare(window.scenes.windowsOpened, 2)
    }

    // Named controls that are shown, outside any scrolled list, each with
    // the column (sidebar, content, detail) it belongs to.
    function shownControls(item, column, inList, found) {
        if (!item.visible || item.opacity === 0)
            return found
        const name = item.objectName
        if (name === "contentColumn" || name === "detailColumn")
            column = item
        if (name.length > 0 && !inList && item.width > 0 && item !== column)
            found.push({ item: item, column: column })
        const scrolled = item.flickableDirection !== undefined
        for (let i = 0; i < item.children.length; ++i)
            shownControls(item.children[i], column, inList || scrolled, found)
        return found
    }

    function test_d3_everyScreenFitsAtTheDefaultAndTheMinimumSize() {
        const window = openMainWindow()
        const state = windowState()
        testSupport.addTrack("A title long enough to be elided in a narrow column", "Artist", "Album", 1)
        testSupport.addPlaylist("Road Trip")
        const device = testSupport.addDevice("A device name long enough to be elided in the header")
        const sizes = [[1100, 700], [window.minimumWidth, window.minimumHeight]]
        const screens = [WindowState.Music, WindowState.Playlists, WindowState.Podcasts, WindowState.Devices,
                         WindowState.Library]
        for (const size of sizes) {
            window.width = size[0]
            window.height = size[1]
            for (const screen of screens) {
                state.select(screen)
                if (screen === WindowState.Devices) {
                    state.selectDevice(device)
                    tryVerify(() => findChild(window, "detailColumn").item !== null
                              && findChild(window, "detailColumn").source.toString().endsWith("DeviceDetailView.qml"))
                }
                const detail = findChild(window, "detailColumn")
                tryVerify(() => !detail.visible || Math.abs(detail.width - detail.SplitView.preferredWidth) < 1)
                waitForRendering(window.contentItem)
                const where = size.join("x") + " screen " + screen
                compare(window.width, size[0], where)
                for (const found of shownControls(window.contentItem, null, false, [])) {
                    const r = found.item.mapToItem(null, 0, 0, found.item.width, found.item.height)
                    const what = where + ": " + found.item.objectName
                    verify(r.x >= -0.5 && r.x + r.width <= window.width + 0.5, what + " inside the window " + JSON.stringify(r))
                    verify(r.y >= -0.5 && r.y + r.height <= window.height + 0.5, what + " inside the window " + JSON.stringify(r) + " " + found.item)
                    if (found.column !== null) {
                        const c = found.column.mapToItem(null, 0, 0, found.column.width, 1)
                        verify(r.x >= c.x - 0.5 && r.x + r.width <= c.x + c.width + 0.5,
                               what + " inside its column " + JSON.stringify(r) + " " + JSON.stringify(c))
                    }
                }
            }
        }
        // At the smallest window the track list keeps what the sidebar and
        // the detail can give up (a detail that only asks for a choice
        // closes); at 1100 they keep the widths they start with.
        state.select(WindowState.Music)
        const content = findChild(window, "contentColumn")
        const detail = findChild(window, "detailColumn")
        for (const size of [[window.minimumWidth, 160, 0], [1100, 210, 290]]) {
            window.width = size[0]
            const shownDetail = () => detail.visible ? detail.width : 0
            // The sidebar's width is where the content starts, less the divider.
            tryVerify(() => Math.abs(shownDetail() - size[2]) < 1 && Math.abs(content.x - 2 - size[1]) < 1,
                      2000, size[0] + ": sidebar " + (content.x - 2) + ", detail " + shownDetail())
        }
        window.width = 1100
        window.height = 700
    }

    // Dragged as a person drags it; read back as the next start reads it.
    function test_d4_draggedColumnWidthsAreKeptPerScreen() {
        const window = openMainWindow()
        window.width = 1100
        window.height = 700
        const state = windowState()
        state.select(WindowState.Devices)
        const detail = findChild(window, "detailColumn")
        const content = findChild(window, "contentColumn")
        // At 1100 the device's detail takes the room the list leaves.
        tryVerify(() => detail.width > 500 && Math.abs(detail.width - detail.SplitView.preferredWidth) < 1)
        const before = detail.width
        const split = findChild(window, "columnSplit")
        const handleX = content.x + content.width + 1
        mousePress(split, handleX, 200)
        mouseMove(split, handleX + 60, 200)
        mouseMove(split, handleX + 120, 200)
        mouseRelease(split, handleX + 120, 200)
        tryVerify(() => Math.abs(detail.width - (before - 120)) <= 2, 2000, "dragged from " + before + " to " + detail.width)
        const dragged = [findChild(window, "sidebarRows") !== null ? split.wanted[0] : 0, content.width, detail.width]
        const stored = testSupport.storedColumnWidths("devices")
        compare(stored.length, 3)
        compare(Math.round(stored[1]), Math.round(dragged[1]))
        compare(Math.round(stored[2]), Math.round(dragged[2]))

        // Another screen keeps its own widths; coming back brings the dragged ones.
        state.select(WindowState.Music)
        tryVerify(() => Math.abs(detail.width - detail.SplitView.preferredWidth) < 1)
        verify(Math.abs(detail.width - dragged[2]) > 50, "music has its own detail width")
        compare(testSupport.storedColumnWidths("music").length, 0)
        state.select(WindowState.Devices)
        tryVerify(() => Math.abs(detail.width - dragged[2]) <= 2)
    }

    function test_d5_oneSidebarWidthAndDetailsThatGiveWay() {
        const window = openMainWindow()
        const state = windowState()
        const sidebar = findChild(window, "sidebarColumn")
        const content = findChild(window, "contentColumn")
        const detail = findChild(window, "detailColumn")
        const screens = [WindowState.Music, WindowState.Playlists, WindowState.Podcasts, WindowState.Devices,
                         WindowState.Library]
        const settled = () => detail.visible === (detail.SplitView.preferredWidth > 0)
                              && (!detail.visible || Math.abs(detail.width - detail.SplitView.preferredWidth) < 1)
        for (const width of [1100, window.minimumWidth]) {
            window.width = width
            const widths = []
            for (const screen of screens) {
                state.select(screen)
                tryVerify(settled)
                waitForRendering(window.contentItem)
                widths.push(Math.round(sidebar.width))
            }
            compare(new Set(widths).size, 1, width + ": " + widths)
        }

        // Maintenance has nothing for a detail column: it is closed at 1100 too.
        window.width = 1100
        state.select(WindowState.Library)
        tryVerify(() => !detail.visible)
        tryVerify(() => Math.abs(content.x + content.width - window.width) < 1, 2000,
                  "the list ends at " + (content.x + content.width))

        // At the smallest window a detail that only asks for a choice gives
        // the list its room; a chosen track brings it back at its least width.
        window.width = window.minimumWidth
        state.select(WindowState.Music)
        testSupport.addTrack("Chosen", "Artist", "Album", 1)
        tryVerify(() => !detail.visible)
        verify(content.width > 600, "the list takes the room: " + content.width)
        findChild(window, "musicView").viewMode = 0
        tryVerify(() => findChild(window, "songsList") !== null && findChild(window, "songsList").count > 0)
        mouseClick(findChild(window, "songsList").itemAtIndex(0))
        compare(state.detail, WindowState.Track)
        tryVerify(() => detail.visible && Math.abs(detail.width - 240) < 1, 2000, "detail " + detail.width)
        findChild(window, "musicView").viewMode = 1

        // A dragged sidebar is one width on every screen, and at the next start.
        window.width = 1100
        tryVerify(() => settled() && Math.abs(sidebar.width - 210) < 1, 2000, "sidebar " + sidebar.width)
        const split = findChild(window, "columnSplit")
        const before = sidebar.width
        const handleX = sidebar.width + 1
        mousePress(split, handleX, 200)
        mouseMove(split, handleX + 20, 200)
        mouseMove(split, handleX + 40, 200)
        mouseRelease(split, handleX + 40, 200)
        tryVerify(() => Math.abs(sidebar.width - (before + 40)) <= 2, 2000, "dragged to " + sidebar.width)
        const dragged = sidebar.width
        for (const screen of screens) {
            state.select(screen)
            tryVerify(settled)
            tryVerify(() => Math.abs(sidebar.width - dragged) < 1, 2000, screen + ": " + sidebar.width)
        }
        compare(Math.round(testSupport.storedColumnWidths("sidebar")[0]), Math.round(dragged))
        state.select(WindowState.Music)
    }

    // Every screen without a mouse: Tab reaches the sidebar, whose arrows
    // and Return open each row; each screen has its shortcut; Tab reaches
    // the Songs/Albums picker, whose arrows choose.
    function test_d6_everyScreenByKeyboard() {
        const window = openMainWindow()
        window.requestActivate()
        tryVerify(() => window.active)
        const state = windowState()
        testSupport.insertDisc("sr2")
        tryVerify(() => discRow("sr2") !== null)
        state.select(WindowState.Music)

        const sidebar = findChild(window, "sidebarColumn")
        for (let i = 0; i < 40 && !sidebar.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(sidebar.activeFocus, "Tab reaches the sidebar")
        const rows = [
            { selection: WindowState.Playlists, row: "sidebarPlaylists" },
            { selection: WindowState.Podcasts, row: "sidebarPodcasts" },
            { selection: WindowState.Devices, row: "sidebarDevices" },
            { selection: WindowState.Library, row: "sidebarMaintenance" },
        ]
        for (const disc of state.discs)
            rows.push({ selection: WindowState.CdRip, row: "sidebarDisc_" + disc, disc: disc })
        verify(rows.length >= 5)
        for (const r of rows) {
            keyClick(Qt.Key_Down)
            const marked = r.disc !== undefined ? discRow(r.disc) : findChild(window, r.row)
            verify(findChild(marked, "keyboardMark").visible, r.row + " is marked")
            keyClick(Qt.Key_Return)
            compare(state.selection, r.selection, r.row)
            if (r.disc !== undefined)
                compare(state.selectedDisc, r.disc)
            verify(sidebar.activeFocus, "the sidebar keeps the keyboard")
        }
        keyClick(Qt.Key_Home)
        keyClick(Qt.Key_Space)
        compare(state.selection, WindowState.Music)

        const shortcuts = [
            { key: Qt.Key_2, selection: WindowState.Playlists },
            { key: Qt.Key_3, selection: WindowState.Podcasts },
            { key: Qt.Key_4, selection: WindowState.Devices },
            { key: Qt.Key_5, selection: WindowState.Library },
            { key: Qt.Key_6, selection: WindowState.CdRip },
            { key: Qt.Key_1, selection: WindowState.Music },
        ]
        for (const s of shortcuts) {
            keyClick(s.key, Qt.ControlModifier)
            compare(state.selection, s.selection, "Ctrl+" + String.fromCharCode(s.key))
        }
        keyClick(Qt.Key_0, Qt.ControlModifier)
        verify(sidebar.activeFocus, "Ctrl+0 goes to the sidebar")

        const picker = findChild(window, "viewModePicker")
        tryVerify(() => picker !== null)
        const mode = picker.index
        for (let i = 0; i < 40 && !picker.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(picker.activeFocus, "Tab reaches the Songs/Albums picker")
        keyClick(mode === 0 ? Qt.Key_Right : Qt.Key_Left)
        compare(picker.index, 1 - mode)
        keyClick(mode === 0 ? Qt.Key_Left : Qt.Key_Right)
        compare(picker.index, mode)
        testSupport.removeDisc("sr2")
        tryVerify(() => discRow("sr2") === null)
    }

    // Keys typed while the library opens wait, then reach what has the
    // keyboard, in order.
    function test_d7_keysTypedWhileHeldArriveAfterwards() {
        const window = openMainWindow()
        window.requestActivate()
        tryVerify(() => window.active)
        windowState().select(WindowState.Music)
        const search = findChild(window, "searchField")
        tryVerify(() => search !== null)
        search.text = ""
        search.forceActiveFocus()
        const hold = createTemporaryObject(keyHoldComponent, test, { target: window })
        hold.holding = true
        typeText("blu")
        keyClick(Qt.Key_Backspace)
        typeText("ue")
        compare(search.text, "", "nothing reaches the search while held")
        hold.holding = false
        tryCompare(search, "text", "blue")
        keyClick(Qt.Key_S)
        compare(search.text, "blues", "typing after it goes straight through")
        search.text = ""

        // A shortcut pressed while held acts in its turn, as pressed: Find
        // takes the keyboard to the search, and what was typed after it
        // goes there, what was typed before it does not.
        const songsPicker = findChild(window, "viewModePicker")
        songsPicker.forceActiveFocus()
        hold.holding = true
        keyClick(Qt.Key_F, Qt.ControlModifier)
        verify(!search.activeFocus, "the shortcut waits with the keys")
        typeText("miles")
        compare(search.text, "")
        hold.holding = false
        tryVerify(() => search.activeFocus, 5000, "the held Ctrl+F opened the search")
        tryCompare(search, "text", "miles")
        search.text = ""
    }

    // A shortcut enabled by the very change that ends the hold (the window's
    // screen actions wait for the library as the hold does) acts, although
    // the hold hears of the change first.
    function test_d7_heldShortcutsEnabledByTheEndOfTheHoldAct() {
        const held = createTemporaryObject(heldShortcutsWindow, test)
        held.requestActivate()
        tryVerify(() => held.active)
        for (const key of [Qt.Key_2, Qt.Key_3, Qt.Key_4])
            keyClick(key, Qt.ControlModifier)
        compare(held.triggered, [])
        held.opening = false
        tryCompare(held, "triggeredCount", 3)
        compare(held.triggered, [2, 3, 4])
    }
    Component { id: keyHoldComponent; KeyHold { } }
    Component {
        id: heldShortcutsWindow
        Window {
            id: heldWindow
            width: 240
            height: 120
            visible: true
            property bool opening: true
            // As the window's screen actions: through a property of its own.
            readonly property bool reachable: !opening
            property var triggered: []
            readonly property int triggeredCount: triggered.length
            Shortcut {
                sequence: "Ctrl+2"
                enabled: heldWindow.reachable
                onActivated: heldWindow.triggered = heldWindow.triggered.concat([2])
            }
            Shortcut {
                sequence: "Ctrl+3"
                enabled: heldWindow.reachable
                onActivated: heldWindow.triggered = heldWindow.triggered.concat([3])
            }
            Shortcut {
                sequence: "Ctrl+4"
                enabled: heldWindow.reachable
                onActivated: heldWindow.triggered = heldWindow.triggered.concat([4])
            }
            // Declared last, as in the window: it hears of the end of the
            // opening before the shortcuts are enabled.
            KeyHold { target: heldWindow; holding: heldWindow.opening }
        }
    }

    Component {
        id: sheetWindow
        ZeltoWindow {
            width: 500
            height: 360
            visible: true
            property int created: 0
            property int cancelled: 0
            Sheet {
                id: theSheet
                objectName: "sheet"
                title: "New Playlist"
                width: 300
                Column {
                    spacing: 8
                    ThemedTextField { objectName: "field"; width: 200 }
                    ThemedCheckBox { objectName: "check"; text: "Smart" }
                    ThemedTextField { objectName: "ownField"; width: 200; onAccepted: theSheet.ownAction = true }
                }
                property bool ownAction: false
                footer: DialogButtonBox {
                    Button {
                        objectName: "create"
                        text: "Create"
                        DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                        onClicked: ++created
                    }
                    Button {
                        objectName: "cancel"
                        text: "Cancel"
                        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                        onClicked: ++cancelled
                    }
                }
            }
        }
    }

    // Return in a sheet: the focused button when a button has the keyboard,
    // else the default one, unless what has the keyboard acts on Return
    // itself; a disabled default does nothing. The title sits in from the edge.
    function test_d8_returnPressesTheFocusedOrTheDefaultButton() {
        const window = createTemporaryObject(sheetWindow, null)
        window.requestActivate()
        tryVerify(() => window.active)
        const sheet = findChild(window, "sheet")
        sheet.open()
        tryVerify(() => sheet.opened)
        const create = findChild(sheet, "create")
        const cases = [
            { focus: "field", created: 1, cancelled: 0 },
            { focus: "check", created: 2, cancelled: 0 },
            { focus: "cancel", created: 2, cancelled: 1 },
            { focus: "create", created: 3, cancelled: 1 },
            { focus: "ownField", created: 3, cancelled: 1 },
        ]
        for (const c of cases) {
            if (!sheet.opened) {
                sheet.open()
                tryVerify(() => sheet.opened)
            }
            findChild(sheet, c.focus).forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(window.created, c.created, "Return on " + c.focus)
            compare(window.cancelled, c.cancelled, "Return on " + c.focus)
        }
        verify(sheet.ownAction, "a field with its own Return action keeps it")
        // Space on a focused button, as ever.
        findChild(sheet, "cancel").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        compare(window.cancelled, 2)

        if (!sheet.opened) {
            sheet.open()
            tryVerify(() => sheet.opened)
        }
        create.enabled = false
        findChild(sheet, "field").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(window.created, 3, "a disabled default is not pressed")

        const title = findChild(sheet, "sheetTitle")
        verify(title.visible)
        const at = title.mapToItem(sheet.contentItem.parent, title.leftPadding, title.topPadding)
        verify(at.x >= Theme.padding && at.y >= Theme.padding, "the title in from the edges: " + at)
    }

    function test_e_closingTheWindowStopsTheMonitors() {
        const window = openMainWindow()
        compare(App.shownMainWindows, 1)
        window.close()
        mainWindow = null
        tryCompare(App, "shownMainWindows", 0)
    }

    function test_f_settingsAndAboutCloseOnEscapeAndCtrlW() {
        const cases = [
            { component: settingsComponent, title: "Settings" },
            { component: aboutComponent, title: "About Halvorine" },
        ]
        for (const c of cases) {
            for (const keys of [[Qt.Key_Escape, Qt.NoModifier], [Qt.Key_W, Qt.ControlModifier]]) {
                const window = createTemporaryObject(c.component, null)
                compare(window.title, c.title)
                window.show()
                window.requestActivate()
                tryVerify(() => window.active)
                keyClick(keys[0], keys[1])
                tryVerify(() => !window.visible, 2000, c.title + " closes on " + keys[0])
            }
        }
    }

    Component {
        id: placedWindow
        Window { x: 150; y: 120; width: 1000; height: 640 }
    }

    function test_g_settingsAndAboutOpenCentredOverTheWindowThatAsked() {
        const over = createTemporaryObject(placedWindow, null)
        over.show()
        for (const component of [settingsComponent, aboutComponent]) {
            const shown = createTemporaryObject(component, null)
            shown.showOver(over)
            tryVerify(() => shown.visible)
            compare(shown.x, Math.round(150 + (1000 - shown.width) / 2), shown.title)
            compare(shown.y, Math.round(120 + (640 - shown.height) / 2), shown.title)
            // An open one stays where it was put.
            shown.x = 10
            shown.showOver(over)
            compare(shown.x, 10)
        }
    }
}
