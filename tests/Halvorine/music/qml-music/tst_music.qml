import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// The music screen in the main window, offscreen, over a seeded library.
// Test functions run in name order and share the window.
TestCase {
    id: test
    name: "Music"
    when: windowShown

    property var mainWindow: null
    property var ids: ({})
    property string playlistID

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
    Component {
        id: fakeImportController
        QtObject {
            property bool importComplete: false
            property int importedCount: 0
            property string toastText
            property int chosen: 0
            function chooseFolder(library) { chosen += 1 }
        }
    }

    function openMainWindow() {
        if (!mainWindow) {
            mainWindow = mainWindowComponent.createObject(null)
            mainWindow.show()
        }
        return mainWindow
    }
    function windowState() { return findChild(mainWindow, "windowContent").item.windowState }
    function music() { return findChild(mainWindow, "musicView") }
    function pickMode(label) {
        mouseClick(findChild(music(), "segment" + label))
    }
    // A child of the mode shown now, not of one left a moment ago and not yet deleted.
    function inShownMode(viewName, childName) {
        const content = findChild(music(), "musicContent")
        tryVerify(() => content.item !== null && content.item.objectName === viewName)
        return findChild(content.item, childName)
    }
    function songsRow(index) {
        const list = inShownMode("songsView", "songsList")
        tryVerify(() => list.itemAtIndex(index) !== null)
        return list.itemAtIndex(index)
    }
    function tile(index) {
        const grid = inShownMode("albumsView", "albumsGrid")
        tryVerify(() => grid.itemAtIndex(index) !== null)
        return grid.itemAtIndex(index)
    }

    // The tile of an album once the grid has laid out its latest rows.
    function tileOf(groupID) {
        const grid = inShownMode("albumsView", "albumsGrid")
        const row = () => {
            for (let i = 0; i < grid.count; ++i) {
                if (grid.model.groupIDAt(i) === groupID)
                    return i
            }
            return -1
        }
        tryVerify(() => row() >= 0 && grid.itemAtIndex(row()) !== null
                  && grid.itemAtIndex(row()).groupID === groupID)
        return grid.itemAtIndex(row())
    }

    function test_0_startsInAlbumsWithAnEmptySearch() {
        const window = openMainWindow()
        App.coordinator.completeOnboardingFromText(testSupport.tempPath + "/Music Library", false)
        tryVerify(() => music() !== null)
        ids = {
            blue1: testSupport.addTrack("All I Want", "Joni", "Blue", 1),
            blue2: testSupport.addTrack("My Old Man", "Joni", "Blue", 2),
            kind1: testSupport.addTrack("So What", "Miles", "Kind of Blue", 1),
            kind2: testSupport.addTrack("Blue in Green", "Miles", "Kind of Blue", 3),
            zed: testSupport.addTrack("Zero", "Zed", "", 0),
        }
        playlistID = testSupport.addPlaylist("Road & Rail")
        const grid = findChild(window, "albumsGrid")
        verify(grid !== null)
        tryCompare(grid, "count", 3)
        compare(findChild(window, "searchField").text, "")
        // Artist order: Joni, Miles, Zed; an empty title shows as "Unknown Album".
        compare(tile(0).groupID, "Joni::Blue")
        compare(tile(2).album, "")
        verify(findChild(tile(2), "tileArtwork") !== null)
    }

    function test_a_switchingModesAndScreensKeepsWhatWasChosen() {
        const window = openMainWindow()
        const state = windowState()
        mouseClick(tile(1))
        compare(state.detail, WindowState.Album)
        compare(state.selectedAlbumID, "Miles::Kind of Blue")

        // Through two other screens and back: the detail no longer shows
        // the album chosen before.
        const first = music()
        mouseClick(findChild(window, "sidebarPlaylists"))
        compare(state.detail, WindowState.SelectTrack)
        mouseClick(findChild(window, "sidebarPodcasts"))
        mouseClick(findChild(window, "sidebarMusic"))
        tryVerify(() => music() !== null && music() !== first)
        compare(state.selectedAlbumID, "")
        compare(state.detail, WindowState.SelectTrackOrAlbum)
        mouseClick(tile(1))
        compare(state.detail, WindowState.Album)

        // The search narrows the grid too.
        findChild(music(), "searchField").text = "green"
        tryCompare(inShownMode("albumsView", "albumsGrid"), "count", 1)

        // To Songs: the selected album goes, a selected track stays.
        pickMode("Songs")
        compare(state.selectedAlbumID, "")
        tryVerify(() => findChild(window, "songsList") !== null)
        mouseClick(songsRow(0))
        compare(state.selectedTrackID, ids.kind2)
        pickMode("Albums")
        compare(state.selectedTrackID, ids.kind2)
        compare(findChild(window, "searchField").text, "green")

        // Back from another screen: the mode, the search and the
        // highlighted row as they were left, but no track in the detail;
        // the mode at the next start too.
        pickMode("Songs")
        mouseClick(songsRow(0))
        const before = music()
        mouseClick(findChild(window, "sidebarPodcasts"))
        compare(state.selectedTrackID, "")
        mouseClick(findChild(window, "sidebarMusic"))
        tryVerify(() => music() !== null && music() !== before)
        compare(music().viewMode, 0)
        compare(findChild(music(), "searchField").text, "green")
        tryVerify(() => songsRow(0).selected)
        compare(state.selectedTrackID, "")
        compare(state.detail, WindowState.SelectTrackOrAlbum)
        compare(App.settings.musicViewMode, "Songs")
        compare(testSupport.storedMusicViewMode(), "Songs")

        findChild(window, "searchField").text = ""
        pickMode("Albums")
        compare(testSupport.storedMusicViewMode(), "Albums")
    }

    function test_b_contextMenuActsOnTheSelectionOrTheClickedRow() {
        const window = openMainWindow()
        pickMode("Songs")
        const songs = findChild(window, "songsView")
        // Title order: All I Want, Blue in Green, My Old Man, So What, Zero.
        tryCompare(songs.model, "count", 5)
        mouseClick(songsRow(0))
        mouseClick(songsRow(2), 10, 10, Qt.LeftButton, Qt.ControlModifier)

        mouseClick(songsRow(2), 10, 10, Qt.RightButton)
        compare(songs.menuTargets.idTexts(), [ids.blue1, ids.blue2])
        const menu = findChild(window, "songsContextMenu")
        tryVerify(() => menu.opened)
        const submenu = findChild(window, "addToPlaylistMenu")
        compare(submenu.count, 3, "one playlist, a divider, New Playlist…")
        compare(submenu.itemAt(0).text, "Road && Rail")
        compare(submenu.itemAt(2).text, "New Playlist…")
        submenu.itemAt(0).triggered()
        compare(testSupport.playlistTracks(playlistID), [ids.blue1, ids.blue2])
        menu.close()

        // A row outside the selection: that row alone.
        mouseClick(songsRow(1), 10, 10, Qt.RightButton)
        compare(songs.menuTargets.idTexts(), [ids.kind2])
        menu.close()
        tryVerify(() => !menu.visible)

        // Below the last row: no menu.
        const list = findChild(window, "songsList")
        mouseClick(list, 20, list.height - 5, Qt.RightButton)
        compare(songs.menuTargets.idTexts(), [])
        verify(!menu.visible)

        // "New Playlist…" for a row: the name is typed at once and Return
        // creates it, with the name trimmed.
        mouseClick(songsRow(3), 10, 10, Qt.RightButton)
        tryVerify(() => menu.opened)
        let opener = null
        for (let i = 0; i < menu.count; ++i) {
            if (menu.itemAt(i).subMenu === submenu)
                opener = menu.itemAt(i)
        }
        mouseClick(opener)
        tryVerify(() => submenu.opened)
        mouseClick(findChild(submenu, "newPlaylistItem"))
        const dialog = findChild(window, "newPlaylistDialog")
        tryVerify(() => dialog.opened && !menu.visible)
        tryVerify(() => findChild(window, "newPlaylistName").activeFocus)
        for (const c of "  Late Night ")
            keyClick(c)
        keyClick(Qt.Key_Return)
        tryVerify(() => !dialog.visible)
        const lists = songs.model.playlistChoices()
        compare(lists.length, 2)
        compare(lists[1].name, "Late Night")
        compare(testSupport.playlistTracks(lists[1].id), [ids.kind1])
    }

    function test_c_detailColumnFollowsTheSelection() {
        const window = openMainWindow()
        const state = windowState()
        const detail = findChild(window, "detailColumn")
        pickMode("Songs")
        mouseClick(songsRow(4))
        compare(state.detail, WindowState.Track)
        compare(state.selectedTrackID, ids.zed)
        compare(detail.key, "track:" + ids.zed)

        pickMode("Albums")
        mouseClick(tile(0))
        compare(state.selectedTrackID, "", "a tile click clears the track first")
        compare(state.detail, WindowState.Album)
        compare(detail.key, "album:Joni::Blue")
        mouseClick(tile(2))
        compare(detail.key, "album:Zed::")

        // A tile's menu offers the re-fetch of that album.
        mouseClick(tile(0), 20, 20, Qt.RightButton)
        const menu = findChild(window, "albumContextMenu")
        tryVerify(() => menu.opened)
        compare(menu.row, 0)
        compare(findChild(window, "refetchItem").text, "Re-fetch Album Info…")
        menu.close()
        tryVerify(() => !menu.visible)

        // The sheet is made from its file when asked for, for the album of
        // the menu, and made afresh for the next one after it closes.
        testSupport.refuseOnlineServices()
        for (const row of [0, 2]) {
            mouseClick(tile(row), 20, 20, Qt.RightButton)
            tryVerify(() => menu.opened)
            findChild(window, "refetchItem").triggered()
            let sheet = null
            tryVerify(() => (sheet = findChild(window, "refetchSheet")) !== null && sheet.opened)
            compare(findChild(sheet, "refetchSubtitle").text, row === 0 ? "\"Blue\" by Joni" : "\"Unknown Album\" by Zed")
            keyClick(Qt.Key_Escape)
            tryVerify(() => findChild(window, "refetchSheet") === null)
        }
    }

    function test_d_toastsGoAfterAWhile() {
        const window = openMainWindow()
        verify(music().importController !== null, "the screen owns a folder import controller")
        verify(music().importController.importComplete === false)
        const controller = createTemporaryObject(fakeImportController, test)
        music().importController = controller
        mouseClick(findChild(window, "importFolder"))
        compare(controller.chosen, 1)

        // The toast says what the import says, a cancel's words included.
        controller.toastText = "1 track imported"
        controller.importComplete = true
        const toast = findChild(window, "musicImportToast")
        compare(toast.text, "1 track imported")
        tryCompare(controller, "importComplete", false, 4000)
        compare(toast.text, "")
        controller.toastText = "Import cancelled: 617 of 2,004 tracks imported."
        controller.importComplete = true
        compare(toast.text, "Import cancelled: 617 of 2,004 tracks imported.")
        music().importController = null

        const albums = findChild(window, "albumsView")
        albums.showRefetchResult("Updated 2 tracks")
        const refetchToast = findChild(window, "refetchToast")
        compare(refetchToast.text, "Updated 2 tracks")
        tryCompare(refetchToast, "text", "", 4000)
    }

    function test_e_albumDetailShowsTheGroupAsItIsNow() {
        const window = openMainWindow()
        const state = windowState()
        pickMode("Albums")
        testSupport.addTrack("Alpha Rising", "Tri", "Trio", 1)
        testSupport.addTrack("Second Light", "Tri", "Trio", 2)
        testSupport.addTrack("Third Hour", "Tri", "Trio", 3)
        const search = findChild(window, "searchField")
        search.text = "alpha"
        const grid = findChild(window, "albumsGrid")
        tryCompare(grid, "count", 1)
        mouseClick(tileOf("Tri::Trio"))
        compare(state.selectedAlbumID, "Tri::Trio")
        const rows = () => findChild(findChild(window, "detailColumn"), "albumTracks")
        tryCompare(rows(), "count", 1)

        // Clear the search and choose the same album: all three tracks.
        mouseClick(findChild(window, "clearSearch"))
        tryCompare(grid, "count", 4)
        mouseClick(tileOf("Tri::Trio"))
        compare(state.selectedAlbumID, "Tri::Trio")
        tryCompare(rows(), "count", 3)

        // A track added to the shown album joins it.
        testSupport.addTrack("Fourth Wall", "Tri", "Trio", 4)
        tryCompare(rows(), "count", 4)
        compare(rows().itemAtIndex(3).title, "Fourth Wall")
    }

    function test_f_aHighlightedSongOpensAgainAfterAnotherAlbum() {
        const window = openMainWindow()
        const state = windowState()
        findChild(window, "searchField").text = ""
        pickMode("Songs")
        mouseClick(songsRow(0))
        const first = state.selectedTrackID
        verify(first !== "")
        pickMode("Albums")
        mouseClick(tileOf("Miles::Kind of Blue"))
        compare(state.detail, WindowState.Album)

        pickMode("Songs")
        verify(!songsRow(0).selected, "a new table starts with nothing highlighted")
        compare(state.detail, WindowState.SelectTrackOrAlbum)
        mouseClick(songsRow(0))
        compare(state.selectedTrackID, first)
        compare(state.detail, WindowState.Track)
    }

    function test_g_keysMoveTheSelectionAndCtrlFSearches() {
        const window = openMainWindow()
        const state = windowState()
        findChild(window, "searchField").text = ""
        pickMode("Songs")
        const list = inShownMode("songsView", "songsList")
        tryCompare(list, "count", 9)
        mouseClick(songsRow(0))
        const idAt = (row) => songsRow(row).trackID
        const steps = [
            { key: Qt.Key_Down, row: 1 },
            { key: Qt.Key_End, row: 8 },
            { key: Qt.Key_Up, row: 7 },
            { key: Qt.Key_Home, row: 0 },
            { key: Qt.Key_Up, row: 0 },
            { key: Qt.Key_PageDown, row: 8 },
            { key: Qt.Key_PageUp, row: 0 },
        ]
        for (const step of steps) {
            keyClick(step.key)
            compare(state.selectedTrackID, idAt(step.row), "key " + step.key)
            compare(music().tracks.selectionCount, 1)
        }
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        compare(music().tracks.selectionCount, 2, "Shift extends the selection")

        // The grid: arrows move the highlight, Return opens the album.
        pickMode("Albums")
        mouseClick(tileOf("Joni::Blue"))
        const grid = inShownMode("albumsView", "albumsGrid")
        keyClick(Qt.Key_Right)
        compare(grid.cursorIndex, 1)
        keyClick(Qt.Key_End)
        compare(grid.cursorIndex, grid.count - 1)
        keyClick(Qt.Key_Return)
        compare(state.selectedAlbumID, grid.model.groupIDAt(grid.count - 1))

        keyClick(Qt.Key_F, Qt.ControlModifier)
        verify(findChild(window, "searchField").activeFocus)
    }

    function ring(item, name) { return findChild(item, name || "focusRing") }

    // The songs, the grid and an album's tracks by keyboard alone: each is
    // reached by Tab, shows where the keyboard is, and opens its menu on
    // the Menu key or Shift+F10; Return on an album's track opens it as a
    // double click does.
    function test_gk_listsAndMenusByKeyboard() {
        const window = openMainWindow()
        const state = windowState()
        const search = findChild(window, "searchField")
        search.text = ""
        pickMode("Songs")
        const list = inShownMode("songsView", "songsList")
        tryCompare(list, "count", 9)
        search.forceActiveFocus()
        for (let i = 0; i < 10 && !list.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(list.activeFocus, "Tab reaches the songs")
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        verify(ring(songsRow(1)).visible, "the keyboard's row is ringed")
        keyClick(Qt.Key_Menu)
        const songsMenu = findChild(window, "songsContextMenu")
        tryVerify(() => songsMenu.opened)
        compare(findChild(window, "songsView").menuTargets.idTexts(), [songsRow(1).trackID])
        keyClick(Qt.Key_Escape)
        tryVerify(() => !songsMenu.visible)

        pickMode("Albums")
        const grid = inShownMode("albumsView", "albumsGrid")
        tryVerify(() => grid.count > 1)
        search.forceActiveFocus()
        for (let i = 0; i < 10 && !grid.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(grid.activeFocus, "Tab reaches the grid")
        verify(grid.cursorIndex >= 0, "the grid shows where the keyboard is at once")
        keyClick(Qt.Key_Home)
        verify(ring(tile(0), "tileFocus").visible)
        keyClick(Qt.Key_F10, Qt.ShiftModifier)
        let tileMenu = null
        tryVerify(() => (tileMenu = findChild(window, "albumContextMenu")) !== null && tileMenu.opened)
        compare(tileMenu.row, 0)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !tileMenu.visible)

        // The album's tracks.
        keyClick(Qt.Key_Return)
        compare(state.detail, WindowState.Album)
        const tracks = findChild(findChild(window, "detailColumn"), "albumTracks")
        tryVerify(() => tracks !== null && tracks.count > 1)
        for (let i = 0; i < 20 && !tracks.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(tracks.activeFocus, "Tab reaches the album's tracks")
        keyClick(Qt.Key_Down)
        compare(tracks.currentIndex, 0)
        keyClick(Qt.Key_End)
        compare(tracks.currentIndex, tracks.count - 1)
        verify(ring(tracks.currentItem).visible)
        compare(state.detail, WindowState.Album, "moving only highlights")
        keyClick(Qt.Key_Menu)
        const trackMenu = findChild(window, "albumTrackMenu")
        tryVerify(() => trackMenu.opened)
        compare(trackMenu.row, tracks.count - 1)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !trackMenu.visible)
        const last = tracks.currentItem.trackID
        tracks.forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(state.selectedTrackID, last)
        compare(state.detail, WindowState.Track)
    }

    function test_h_draggedColumnWidthsStayWithTheWindow() {
        const window = openMainWindow()
        pickMode("Songs")
        const table = inShownMode("songsView", "songsList").parent.parent
        const title = table.titleWidth
        const artist = table.artistWidth
        const divider = findChild(table, "columnDivider0")
        const album = table.albumWidth
        mouseDrag(divider, divider.width / 2, divider.height / 2, 60, 0)
        tryVerify(() => table.titleWidth > title + 30)
        fuzzyCompare(table.titleWidth + table.artistWidth + table.albumWidth, title + artist + album, 0.5)
        const shares = windowState().songColumnShares
        compare(App.settings.windowLayout("songColumns"), shares)
        // The next start reads them back as numbers from the file.
        const stored = testSupport.storedLayoutNumbers("songColumns")
        compare(stored.length, 3)
        for (let i = 0; i < 3; ++i)
            fuzzyCompare(stored[i], shares[i], 1e-9)

        // A table made again in this window takes them.
        pickMode("Albums")
        pickMode("Songs")
        const again = inShownMode("songsView", "songsList").parent.parent
        verify(again !== table)
        fuzzyCompare(again.titleWidth, table.titleWidth, 0.5)
    }

    // The tiles laid out now: each at its own cell, showing its own row
    // (pooled ones, whose index is -1, are not drawn).
    function tilesOutOfPlace(grid) {
        const wrong = []
        const places = new Set()
        const children = grid.contentItem.children
        for (let i = 0; i < children.length; ++i) {
            const item = children[i]
            if (!item.visible || item.groupID === undefined || item.index < 0)
                continue
            const column = item.index % grid.columns
            const row = Math.floor(item.index / grid.columns)
            const place = item.x + "," + item.y
            if (Math.abs(item.x - grid.originX - column * grid.cellWidth) > 0.5
                    || Math.abs(item.y - grid.originY - row * grid.cellHeight) > 0.5
                    || item.groupID !== grid.model.groupIDAt(item.index) || places.has(place))
                wrong.push(item.index + ":" + item.groupID + "@" + place)
            places.add(place)
        }
        return wrong
    }

    // Rows of the viewport whose cells have no tile.
    function tilesMissing(grid) {
        const missing = []
        const top = grid.contentY - grid.originY
        const first = Math.max(0, Math.floor(top / grid.cellHeight))
        const last = Math.floor((top + grid.height - 1) / grid.cellHeight)
        for (let index = first * grid.columns; index < Math.min(grid.count, (last + 1) * grid.columns); ++index) {
            const item = grid.itemAtIndex(index)
            if (!item || !item.visible)
                missing.push(index)
        }
        return missing
    }

    function test_i_clearingASearchLaysEveryTileOutAgain() {
        failOnWarning(/DelegateModel::cancel/)
        const window = openMainWindow()
        for (let i = 0; i < 40; ++i)
            testSupport.addTrack("Song " + i, "Band " + (i % 7), "Record " + i, 1)
        pickMode("Albums")
        const grid = inShownMode("albumsView", "albumsGrid")
        tryVerify(() => grid.count >= 43)
        const total = grid.count
        const search = findChild(window, "searchField")
        const rowOf = (groupID) => {
            for (let i = 0; i < grid.count; ++i) {
                if (grid.model.groupIDAt(i) === groupID)
                    return i
            }
            return -1
        }
        for (const text of ["record 1", "band 3", "so"]) {
            // A chosen tile: the keyboard's cursor follows its album while it is shown.
            mouseClick(tile(1))
            compare(grid.cursorIndex, 1)
            const chosen = grid.model.groupIDAt(1)
            mouseClick(search)
            // Scrolled just before: tiles below come into being while the rows change.
            grid.contentY = grid.originY + grid.cellHeight * 2
            waitForItemPolished(grid)
            for (const c of text)
                keyClick(c)
            tryVerify(() => grid.count < total)
            waitForItemPolished(grid)
            compare(tilesOutOfPlace(grid), [], "searching " + text)
            const kept = rowOf(chosen) >= 0
            compare(grid.cursorIndex, rowOf(chosen), "searching " + text)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick(Qt.Key_Backspace)
            tryCompare(grid, "count", total)
            compare(grid.cursorIndex, kept ? rowOf(chosen) : -1, "cleared after " + text)
            const bottom = grid.contentHeight - grid.height
            for (const y of [0, grid.cellHeight * 2, bottom / 2, bottom]) {
                grid.contentY = grid.originY + y
                waitForItemPolished(grid)
                waitForRendering(grid)
                compare(tilesOutOfPlace(grid), [], "cleared after " + text + ", at " + y)
                compare(tilesMissing(grid), [], "cleared after " + text + ", at " + y)
            }
            grid.contentY = grid.originY
        }
    }

    function test_j_aSearchWithoutMatchSaysSoAndClearsTheDetail() {
        const window = openMainWindow()
        const state = windowState()
        const search = findChild(window, "searchField")
        search.text = ""
        for (const mode of ["Albums", "Songs"]) {
            pickMode(mode)
            if (mode === "Albums")
                mouseClick(tile(0))
            else
                mouseClick(songsRow(0))
            verify(state.detail === WindowState.Album || state.detail === WindowState.Track, mode)
            // Made the first time a search finds nothing.
            const words = () => findChild(music(), "noResults")
            const saying = () => words() !== null && words().visible
            verify(!saying(), mode)
            search.text = "nothing is called this"
            tryVerify(saying, 2000, mode)
            compare(words().title, "No Results")
            compare(state.detail, WindowState.SelectTrackOrAlbum, mode)
            search.text = ""
            tryVerify(() => !saying(), 2000, mode)
        }
        pickMode("Albums")
    }

    // The table's three text columns, as a person drags their dividers.
    function dragDivider(table, index, dx) {
        const divider = findChild(table, "columnDivider" + index)
        mouseDrag(divider, divider.width / 2, divider.height / 2, dx, 0)
    }

    function test_k_aColumnDragStopsAtEachColumnsLeastWidth() {
        const window = openMainWindow()
        const state = windowState()
        findChild(window, "searchField").text = ""
        pickMode("Songs")
        const sizes = [[1100, 700], [window.minimumWidth, window.minimumHeight]]
        for (const size of sizes) {
            window.width = size[0]
            window.height = size[1]
            music().tracks.clearSelection()
            for (const selected of [false, true]) {
                if (selected)
                    mouseClick(songsRow(0))
                const table = inShownMode("songsView", "songsList").parent.parent
                waitForRendering(table)
                const where = size.join("x") + (selected ? " beside a track" : "")
                const least = table.leastColumn
                const total = table.titleWidth + table.artistWidth + table.albumWidth
                // Title wider: Artist gives way, then Album, then it stops.
                dragDivider(table, 0, 2000)
                tryVerify(() => Math.abs(table.albumWidth - least) < 0.5, 2000, where)
                fuzzyCompare(table.artistWidth, least, 0.5)
                fuzzyCompare(table.titleWidth, total - 2 * least, 0.5)
                // Album wider: Artist gives way, then Title.
                dragDivider(table, 1, -2000)
                tryVerify(() => Math.abs(table.titleWidth - least) < 0.5, 2000, where)
                fuzzyCompare(table.artistWidth, least, 0.5)
                fuzzyCompare(table.albumWidth, total - 2 * least, 0.5)
                const header = findChild(table, "headerArtist")
                verify(header.width >= least - 0.5, where)
                // Back to even shares for the next round.
                state.songColumnShares = [1, 1, 1]
            }
        }
        window.width = 1100
        window.height = 700
    }

    function test_l_theScrollPositionIsKeptAcrossScreens() {
        const window = openMainWindow()
        findChild(window, "searchField").text = ""
        for (const mode of ["Songs", "Albums"]) {
            pickMode(mode)
            const view = inShownMode(mode === "Songs" ? "songsView" : "albumsView",
                                     mode === "Songs" ? "songsList" : "albumsGrid")
            tryVerify(() => view.contentHeight > view.height * 1.5, 2000, mode)
            const y = view.originY + Math.round((view.contentHeight - view.height) / 2)
            view.contentY = y
            const before = music()
            mouseClick(findChild(window, "sidebarPlaylists"))
            mouseClick(findChild(window, "sidebarMusic"))
            tryVerify(() => music() !== null && music() !== before)
            const again = inShownMode(mode === "Songs" ? "songsView" : "albumsView",
                                      mode === "Songs" ? "songsList" : "albumsGrid")
            verify(again !== view)
            tryVerify(() => Math.abs(again.contentY - y) < 1, 2000, mode + " at " + again.contentY + ", not " + y)
        }
    }
}
