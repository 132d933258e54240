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
        // Before the window: it makes its rip controller over the image.
        AccessibilityProbe.useDiscImage()
        AccessibilityProbe.serveOnlineServices()
        mainWindow = mainWindowComponent.createObject(null)
        mainWindow.show()
        // Focus moves are told only in the active window.
        mainWindow.requestActivate()
        tryVerify(() => mainWindow.active)
        tryVerify(() => findChild(mainWindow, "libraryPathField") !== null)
    }
    function cleanupTestCase() {
        mainWindow.destroy()
        AccessibilityProbe.stopUsingDiscImage()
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
        testSupport.makeAudioFolder("Folder A", 0)
        findChild(mainWindow, "libraryPathField").text = testSupport.tempPath
        mouseClick(findChild(mainWindow, "browseButton"))
        const panel = findChild(mainWindow, "libraryFolderPanel")
        tryVerify(() => panel.opened)
        expectReadable(mainWindow, "the folder panel")
        const folders = findChild(panel.contentItem, "folderList")
        tryVerify(() => folders.activeFocus && folders.count > 0)
        keyClick(Qt.Key_Home)
        compare(AccessibilityProbe.lastFocus(), folders.currentItem.text)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !panel.visible)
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
        tryVerify(() => grid.count > 0 && grid.itemAtIndex(0) !== null)
        mouseClick(grid.itemAtIndex(0))
        tryVerify(() => findChild(detail(), "albumTracks") !== null)
        expectReadable(mainWindow, "albums")
        mouseClick(findChild(content(), "segmentSongs"))
        const songs = findChild(content(), "songsList")
        tryVerify(() => songs !== null && songs.count > 0 && songs.itemAtIndex(0) !== null)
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
        tryVerify(() => podcasts.count > 0 && podcasts.itemAtIndex(0) !== null)
        mouseClick(podcasts.itemAtIndex(0))
        const episodes = () => findChild(content(), "episodeList")
        tryVerify(() => episodes() !== null && episodes().itemAtIndex(0) !== null)
        mouseClick(episodes().itemAtIndex(0), 40, 10)
        tryVerify(() => findChild(detail(), "episodeDetail") !== null)
        expectReadable(mainWindow, "podcasts")

        show(screens[3])
        const devices = findChild(content(), "deviceList")
        tryVerify(() => devices.count > 0 && devices.itemAtIndex(0) !== null)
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

    // The sidebar reads as a list, and each arrow says the place it marks.
    function test_f_sidebarMovesAreAnnouncedByName() {
        show(screens[0])
        const sidebar = findChild(mainWindow, "sidebarColumn")
        compare(AccessibilityProbe.role(sidebar), "List")
        compare(AccessibilityProbe.name(sidebar), "Sidebar")
        keyClick(Qt.Key_0, Qt.ControlModifier)
        verify(sidebar.activeFocus)
        compare(AccessibilityProbe.lastFocus(), "Music")
        compare(AccessibilityProbe.role(findChild(sidebar, "sidebarMusic")), "ListItem")
        for (const place of ["Playlists", "Podcasts", "Devices", "Maintenance"]) {
            keyClick(Qt.Key_Down)
            compare(AccessibilityProbe.lastFocus(), place)
        }
        keyClick(Qt.Key_Home)
        compare(AccessibilityProbe.lastFocus(), "Music")
        // Tab leaves the list, and Shift+Tab comes back to the place marked.
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Tab)
        verify(!sidebar.activeFocus, "Tab leaves the sidebar")
        keyClick(Qt.Key_Tab, Qt.ShiftModifier)
        verify(sidebar.activeFocus, "Shift+Tab comes back")
        compare(AccessibilityProbe.lastFocus(), "Music")
    }

    // Every pop-up picker says what it chooses, and its choice as its value.
    function test_g_comboBoxesAreNamedByTheirLabels() {
        const settings = createTemporaryObject(settingsComponent, null)
        settings.show()
        tryVerify(() => settings.visible)
        const tabs = findChild(settings, "preferencesTabs")
        const pickers = [
            { tab: 1, name: "outputFormatPicker", label: "Output format" },
            { tab: 1, name: "bitratePicker", label: "Bitrate" },
            { tab: 1, name: "readingModePicker", label: "Reading mode" },
            { tab: 2, name: "folderStructurePicker", label: "Folder structure" },
        ]
        for (const p of pickers) {
            tabs.currentIndex = p.tab
            let picker = null
            tryVerify(() => (picker = findChild(settings, p.name)) !== null && picker.visible, 5000, p.name)
            compare(AccessibilityProbe.role(picker), "ComboBox", p.name)
            compare(AccessibilityProbe.name(picker), p.label, p.name)
            verify(picker.displayText.length > 0, p.name)
            compare(AccessibilityProbe.comboValue(picker), picker.displayText, p.name)
        }
    }

    function openImportReview(folderName, files) {
        show(screens[0])
        const folder = testSupport.makeAudioFolder(folderName, files)
        mouseClick(findChild(findChild(mainWindow, "contentColumn"), "importFolder"))
        let panel = null
        tryVerify(() => (panel = findChild(mainWindow, "importFolderPanel")) !== null && panel.opened)
        expectReadable(mainWindow, "the import's folder panel")
        const field = findChild(panel.contentItem, "folderPathField")
        field.text = folder
        mouseClick(findChild(panel.contentItem, "folderChooseButton"))
        let sheet = null
        tryVerify(() => (sheet = findChild(mainWindow, "importReviewSheet")) !== null && sheet.opened
                  && !sheet.controller.isScanning, 10000)
        return sheet
    }

    // The import review: each switch its own stop for the arrows, heard as
    // a check box named by the file it imports, with its state.
    function test_h_importReviewSwitchesAreReadOneByOne() {
        const sheet = openImportReview("To Import", 3)
        const list = findChild(sheet.contentItem, "candidateList")
        tryVerify(() => list.count === 3 && list.itemAtIndex(0) !== null)
        expectReadable(mainWindow, "the import review")
        list.forceActiveFocus()
        keyClick(Qt.Key_Home)
        const first = list.currentItem
        const firstSwitch = findChild(first, "candidateSwitch")
        verify(firstSwitch.activeFocus, "the current row's switch holds the focus")
        verify(findChild(first, "focusRing").visible, "the row is ringed")
        compare(AccessibilityProbe.role(firstSwitch), "CheckBox")
        compare(AccessibilityProbe.lastFocus(), "Import “" + first.name + "”")
        verify(AccessibilityProbe.checked(firstSwitch))
        keyClick(Qt.Key_Down)
        const second = list.currentItem
        verify(second !== first)
        compare(AccessibilityProbe.lastFocus(), "Import “" + second.name + "”")
        keyClick(Qt.Key_Space)
        tryCompare(sheet.controller, "selectedCount", 2)
        const secondSwitch = findChild(second, "candidateSwitch")
        verify(!secondSwitch.checked)
        verify(!AccessibilityProbe.checked(secondSwitch))
        keyClick(Qt.Key_Space)
        tryCompare(sheet.controller, "selectedCount", 3)
        verify(secondSwitch.checked)
        // A click goes through the controller as well.
        mouseClick(firstSwitch)
        tryCompare(sheet.controller, "selectedCount", 2)
        verify(!firstSwitch.checked)
        mouseClick(firstSwitch)
        tryCompare(sheet.controller, "selectedCount", 3)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !sheet.visible)
    }

    // The album re-fetch with MusicBrainz's editions listed.
    function test_i_albumRefetchIsReadable() {
        show(screens[0])
        const view = findChild(findChild(mainWindow, "contentColumn"), "albumsView")
        tryVerify(() => view.model.count > 0)
        view.refetchTarget = view.model.groupAt(0)
        let sheet = null
        tryVerify(() => (sheet = findChild(mainWindow, "refetchSheet")) !== null && sheet.opened)
        const editions = findChild(sheet.contentItem, "refetchEditions")
        tryVerify(() => editions.count === 3 && editions.itemAtIndex(0) !== null, 10000)
        expectReadable(mainWindow, "the album re-fetch")
        compare(AccessibilityProbe.role(editions.itemAtIndex(0)), "RadioButton")
        keyClick(Qt.Key_Escape)
        tryVerify(() => findChild(mainWindow, "refetchSheet") === null || !sheet.visible)
    }

    // New playlist (from the playlists screen and from an album's track)
    // and the smart-playlist editor.
    function test_j_playlistSheetsAreReadable() {
        show(screens[1])
        const content = findChild(mainWindow, "contentColumn")
        const newPlaylist = findChild(content, "newPlaylistDialog")
        newPlaylist.openWith("")
        tryVerify(() => newPlaylist.opened)
        expectReadable(mainWindow, "the new playlist")
        newPlaylist.close()
        tryVerify(() => !newPlaylist.visible)

        mouseClick(findChild(content, "playlistsPlusButton"))
        const newSmart = findChild(content, "newSmartPlaylistItem")
        tryVerify(() => newSmart.visible)
        mouseClick(newSmart)
        let editor = null
        tryVerify(() => (editor = findChild(mainWindow, "smartPlaylistEditor")) !== null && editor.opened)
        expectReadable(mainWindow, "the smart-playlist editor")
        mouseClick(findChild(editor.contentItem, "cancelButton"))
        tryVerify(() => findChild(mainWindow, "smartPlaylistEditor") === null || !editor.visible)

        show(screens[0])
        const grid = findChild(findChild(mainWindow, "contentColumn"), "albumsGrid")
        // The tiles are made after the count is known: wait for the first.
        tryVerify(() => grid.count > 0 && grid.itemAtIndex(0) !== null)
        mouseClick(grid.itemAtIndex(0))
        tryVerify(() => findChild(detail(), "albumNewPlaylistDialog") !== null)
        const fromAlbum = findChild(detail(), "albumNewPlaylistDialog")
        fromAlbum.openFor(0)
        tryVerify(() => fromAlbum.opened)
        expectReadable(mainWindow, "the album's new playlist")
        fromAlbum.close()
        tryVerify(() => !fromAlbum.visible)
    }

    // A podcast's automatic downloads, and a device's podcasts to sync.
    function test_k_podcastSyncSettingsAreReadable() {
        show(screens[2])
        const content = () => findChild(mainWindow, "contentColumn")
        const podcasts = findChild(content(), "podcastList")
        tryVerify(() => podcasts.count > 0 && podcasts.itemAtIndex(0) !== null)
        mouseClick(podcasts.itemAtIndex(0))
        let button = null
        tryVerify(() => (button = findChild(content(), "syncSettingsButton")) !== null && button.visible)
        mouseClick(button)
        let sheet = null
        tryVerify(() => (sheet = findChild(content(), "syncSettingsLoader").item) !== null && sheet.opened)
        const autoSwitch = findChild(sheet.contentItem, "autoSwitch")
        if (!autoSwitch.checked)
            mouseClick(autoSwitch)
        tryVerify(() => findChild(sheet.contentItem, "ruleRow").visible)
        expectReadable(mainWindow, "a podcast's downloads")
        verify(AccessibilityProbe.name(findChild(sheet.contentItem, "ruleMenuButton")).startsWith("Rule: "))
        mouseClick(findChild(sheet.contentItem, "cancelButton"))
        tryVerify(() => findChild(content(), "syncSettingsLoader").item === null)

        show(screens[3])
        const devices = findChild(content(), "deviceList")
        tryVerify(() => devices.count > 0 && devices.itemAtIndex(0) !== null)
        mouseClick(devices.itemAtIndex(0))
        tryVerify(() => findChild(detail(), "editDeviceButton") !== null)
        mouseClick(findChild(detail(), "editDeviceButton"))
        const editorLoader = findChild(mainWindow, "deviceProfileEditorLoader")
        tryVerify(() => editorLoader.item !== null && editorLoader.item.opened)
        const editor = editorLoader.item
        const syncPodcasts = findChild(editor.contentItem, "syncPodcastsSwitch")
        if (!syncPodcasts.checked)
            mouseClick(syncPodcasts)
        tryVerify(() => findChild(editor.contentItem, "podcastSwitch_Show") !== null)
        expectReadable(mainWindow, "a device's podcasts")
        const volume = findChild(editor.contentItem, "bitratePicker")
        if (volume && volume.visible) {
            compare(AccessibilityProbe.name(volume), "Bitrate")
            compare(AccessibilityProbe.comboValue(volume), volume.displayText)
        }
        editor.close()
        tryVerify(() => editorLoader.item === null || !editorLoader.item.visible)
    }

    // The rip screen over a disc image, with two editions to choose from;
    // the keys walk its tracks.
    function test_l_ripScreenIsReadable() {
        testSupport.insertDisc("sr5")
        tryVerify(() => winState().discs.indexOf("sr5") >= 0)
        winState().select(WindowState.CdRip, "sr5")
        const content = findChild(mainWindow, "contentColumn")
        let picker = null
        tryVerify(() => (picker = findChild(content, "editionPicker")) !== null && picker.visible, 20000,
                  "the disc is looked up")
        const tracks = findChild(content, "trackList")
        tryVerify(() => tracks.count === 3 && tracks.itemAtIndex(0) !== null)
        expectReadable(mainWindow, "the rip screen")
        compare(AccessibilityProbe.name(picker), "Edition")
        compare(AccessibilityProbe.comboValue(picker), picker.displayText)
        tracks.forceActiveFocus()
        keyClick(Qt.Key_Home)
        keyClick(Qt.Key_Down)
        verify(AccessibilityProbe.lastFocus().indexOf("Song 2") >= 0, AccessibilityProbe.lastFocus())
        verify(findChild(tracks.currentItem, "focusRing").visible, "the track is ringed")
        testSupport.removeDisc("sr5")
        tryVerify(() => winState().discs.indexOf("sr5") < 0)
    }

    // Wherever the walk moved the focus, it was said with a name.
    function test_z_noFocusMoveWasUnnamed() {
        verify(AccessibilityProbe.focusHistory().length > 20, AccessibilityProbe.focusHistory().join(" | "))
        compare(AccessibilityProbe.unnamedFocusMoves().join("\n"), "")
    }
}
