import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views
import ZeltoTest

// The window as a screen reader reads it, offscreen, with a listener that
// asks about every object Qt reports. Test functions run in name order.
TestCase {
    id: test
    name: "Accessibility"
    when: windowShown

    property var mainWindow: null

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
    Component { id: settingsComponent; SettingsWindow { } }

    function initTestCase() {
        AccessibilityProbe.listen()
        tryVerify(() => AccessibilityProbe.active(), 10000, "accessibility on")
        mainWindow = mainWindowComponent.createObject(null)
        mainWindow.show()
        tryVerify(() => findChild(mainWindow, "libraryPathField") !== null)
    }
    function cleanupTestCase() {
        mainWindow.destroy()
        AccessibilityProbe.endOfSession()
    }
    function winState() { return findChild(mainWindow, "windowContent").item.windowState }
    function detail() { return findChild(mainWindow, "detailColumn").item }

    // Every shown control of `root` named, every list's rows exposed.
    function expectReadable(root, where) {
        const problems = AccessibilityProbe.problems(root)
        verify(problems.length === 0, where + ":\n" + problems.join("\n"))
    }

    // The screens by name, each with what shows once it is made.
    readonly property var screens: [
        { sidebar: WindowState.Music, shows: "musicView" },
        { sidebar: WindowState.Playlists, shows: "playlistsView" },
        { sidebar: WindowState.Podcasts, shows: "podcastsScreen" },
        { sidebar: WindowState.Devices, shows: "deviceList" },
        { sidebar: WindowState.Library, shows: "actionList" },
    ]
    function show(screen) {
        winState().select(screen.sidebar)
        tryVerify(() => findChild(findChild(mainWindow, "contentColumn"), screen.shows) !== null, 10000, screen.shows)
        // The old screen's deletion is posted: let it run.
        wait(0)
    }

    function test_a_onboardingIsReadable() {
        expectReadable(mainWindow, "onboarding")
        const field = findChild(mainWindow, "libraryPathField")
        field.text = testSupport.tempPath + "/Library"
        mouseClick(findChild(mainWindow, "getStartedButton"))
        tryVerify(() => findChild(mainWindow, "contentColumn") !== null, 10000)
    }

    // Qt reports items shown and hidden as screens change; a screen reader
    // asks about each. Nothing it asks about may be half destroyed.
    function test_b_screensChangeWhileAScreenReaderListens() {
        testSupport.addTrack("One", "Artist", "Album", 1)
        testSupport.addTrack("Two", "Artist", "Album", 2)
        testSupport.addPlaylist("Road")
        AccessibilityProbe.addPodcast("Show", ["First", "Second", "Third", "Fourth"])
        testSupport.addDevice("Player")
        const before = AccessibilityProbe.reports()
        for (let round = 0; round < 3; ++round) {
            for (const screen of screens)
                show(screen)
        }
        verify(AccessibilityProbe.reports() > before, "the listener was told of the changes")
    }

    // Each screen with a row chosen, so its detail shows too.
    function test_c_everyScreenIsReadable() {
        const content = () => findChild(mainWindow, "contentColumn")

        show(screens[0])
        const grid = findChild(content(), "albumsGrid")
        tryVerify(() => grid.count > 0)
        mouseClick(grid.itemAtIndex(0))
        tryVerify(() => findChild(detail(), "albumTracks") !== null)
        expectReadable(mainWindow, "albums")
        mouseClick(findChild(content(), "segmentSongs"))
        const songs = findChild(content(), "songsList")
        tryVerify(() => songs !== null && songs.count > 0)
        mouseClick(songs.itemAtIndex(0))
        tryVerify(() => findChild(detail(), "trackReading") !== null)
        expectReadable(mainWindow, "songs")
        mouseClick(findChild(content(), "segmentAlbums"))

        show(screens[1])
        const playlists = findChild(content(), "playlistsList")
        tryVerify(() => playlists.count > 0)
        for (let i = 0; i < playlists.count; ++i) {
            const row = playlists.itemAtIndex(i)
            if (row && !row.isHeader) {
                mouseClick(row)
                break
            }
        }
        tryVerify(() => findChild(content(), "playlistDetail") !== null)
        expectReadable(mainWindow, "playlists")

        show(screens[2])
        const podcasts = findChild(content(), "podcastList")
        tryVerify(() => podcasts.count > 0)
        mouseClick(podcasts.itemAtIndex(0))
        const episodes = () => findChild(content(), "episodeList")
        tryVerify(() => episodes() !== null && episodes().itemAtIndex(0) !== null)
        mouseClick(episodes().itemAtIndex(0), 40, 10)
        tryVerify(() => findChild(detail(), "episodeDetail") !== null)
        expectReadable(mainWindow, "podcasts")

        show(screens[3])
        const devices = findChild(content(), "deviceList")
        tryVerify(() => devices.count > 0)
        mouseClick(devices.itemAtIndex(0))
        tryVerify(() => findChild(detail(), "deviceHeader") !== null)
        expectReadable(mainWindow, "devices")

        show(screens[4])
        expectReadable(mainWindow, "maintenance")
    }

    // The sheets and the settings window, each as it opens.
    function test_d_sheetsAreReadable() {
        show(screens[2])
        const content = findChild(mainWindow, "contentColumn")
        mouseClick(findChild(content, "addPodcastButton"))
        const loader = findChild(content, "searchSheetLoader")
        tryVerify(() => loader.item !== null && loader.item.opened)
        expectReadable(mainWindow, "Add Podcast")
        loader.item.close()
        tryVerify(() => loader.item === null || !loader.item.visible)

        show(screens[3])
        winState().showingNewDeviceSheet = true
        const editor = findChild(mainWindow, "deviceProfileEditorLoader")
        tryVerify(() => editor.item !== null && editor.item.opened)
        expectReadable(mainWindow, "the device editor")
        editor.item.close()
        tryVerify(() => editor.item === null || !editor.item.visible)

        const settings = createTemporaryObject(settingsComponent, null)
        settings.show()
        tryVerify(() => settings.visible)
        const tabs = findChild(settings, "preferencesTabs")
        for (let i = 0; i < tabs.count; ++i) {
            tabs.currentIndex = i
            expectReadable(settings, "settings pane " + i)
        }
    }

    // Where the keyboard moves in a list, grid or picker, a screen reader
    // hears the row, tile or choice by name.
    function test_e_keyboardMovesAreAnnouncedByName() {
        // Focus moves are told only in the active window.
        mainWindow.requestActivate()
        tryVerify(() => mainWindow.active)
        show(screens[0])
        const content = findChild(mainWindow, "contentColumn")
        const grid = findChild(content, "albumsGrid")
        tryVerify(() => grid.count > 0)
        grid.forceActiveFocus()
        keyClick(Qt.Key_Home)
        compare(AccessibilityProbe.lastFocus(), "Album, Artist", AccessibilityProbe.focusHistory().join(" | "))

        const picker = findChild(content, "viewModePicker")
        picker.forceActiveFocus()
        compare(AccessibilityProbe.role(picker), "PageTabList")
        compare(AccessibilityProbe.role(findChild(picker, "segmentSongs")), "PageTab")
        keyClick(Qt.Key_Left)
        tryCompare(picker, "index", 0)
        compare(AccessibilityProbe.lastFocus(), "Songs")
        tryVerify(() => findChild(content, "songsList") !== null && findChild(content, "songsList").count > 1)
        const songs = findChild(content, "songsList")
        songs.forceActiveFocus()
        keyClick(Qt.Key_Home)
        keyClick(Qt.Key_Down)
        compare(AccessibilityProbe.lastFocus(), "Two, Artist, Album, 0:00")
        picker.forceActiveFocus()
        keyClick(Qt.Key_Right)
        compare(AccessibilityProbe.lastFocus(), "Albums")

        show(screens[1])
        const playlists = findChild(findChild(mainWindow, "contentColumn"), "playlistsList")
        playlists.forceActiveFocus()
        keyClick(Qt.Key_Home)
        verify(AccessibilityProbe.lastFocus().startsWith("Road"), AccessibilityProbe.lastFocus())
    }
}
