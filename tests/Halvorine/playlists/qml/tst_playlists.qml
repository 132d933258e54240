import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// The playlists screen offscreen over the onboarded application's library.
// Test functions run in name order and share the screen.
Item {
    id: root
    width: 1000
    height: 640

    WindowState { id: windowState }
    PlaylistsView {
        id: screen
        anchors.fill: parent
        windowState: windowState
    }

    TestCase {
        id: test
        name: "Playlists"
        when: windowShown
        property var ids: ({})

        function sidebarRow(index) {
            const list = findChild(screen, "playlistsList")
            tryVerify(() => list.itemAtIndex(index) !== null)
            return list.itemAtIndex(index)
        }
        function sidebarNames() {
            const list = findChild(screen, "playlistsList")
            const names = []
            for (let i = 0; i < list.count; ++i)
                names.push(findChild(sidebarRow(i), "rowName").text)
            return names
        }
        function trackRow(list, index) {
            tryVerify(() => list.itemAtIndex(index) !== null)
            return list.itemAtIndex(index)
        }
        function openPlusMenuItem(name) {
            mouseClick(findChild(screen, "playlistsPlusButton"))
            const menu = findChild(screen, "playlistsPlusMenu")
            tryVerify(() => menu.opened)
            const item = findChild(menu, name)
            mouseClick(item)
            tryVerify(() => !menu.visible)
        }
        function pill(sheet, title) {
            const pills = findChild(sheet, "decadePills").children
            for (let i = 0; i < pills.length; ++i) {
                if (pills[i].text === title)
                    return pills[i]
            }
            return null
        }
        function editor() { return findChild(screen, "editorLoader").item }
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

        function test_0_emptyListAndANewPlaylist() {
            const empty = findChild(screen, "noPlaylistsYet")
            verify(empty.visible)
            compare(sidebarNames(), ["Playlists"])
            verify(findChild(screen, "noPlaylistSelected") !== null)

            // The name is typed at once and Return creates it, trimmed.
            openPlusMenuItem("newPlaylistItem")
            const dialog = findChild(screen, "newPlaylistDialog")
            tryVerify(() => dialog.opened)
            tryVerify(() => findChild(dialog, "nameField").activeFocus)
            for (const c of "  Road Trip ")
                keyClick(c)
            keyClick(Qt.Key_Return)
            tryVerify(() => !dialog.visible)

            compare(sidebarNames(), ["Playlists", "Road Trip"])
            verify(!empty.visible)
            compare(findChild(sidebarRow(1), "rowCount").text, "0 tracks")
            const detail = findChild(screen, "playlistDetail")
            tryVerify(() => detail !== null && detail.visible)
            compare(findChild(detail, "headerName").text, "Road Trip")
            compare(findChild(detail, "headerSummary").text, "0 tracks \u00B7 0:00")
            verify(findChild(detail, "emptyPlaylist").visible)
        }

        function test_a_smartPlaylistEditorKeys() {
            ids.blue = testSupport.addTrack("Blue Train", "Coltrane", "Jazz", 1957, 600)
            ids.edge = testSupport.addTrack("Close to the Edge", "Yes", "Progressive", 1972, 1100)
            ids.para = testSupport.addTrack("Paranoid", "Black Sabbath", "Rock", 1970, 170)

            openPlusMenuItem("newSmartPlaylistItem")
            tryVerify(() => editor() !== null && editor().opened)
            const sheet = editor()
            compare(sheet.width, 720)
            compare(sheet.height, 540)
            tryCompare(findChild(sheet, "previewSummary"), "text", "3 tracks \u00B7 31:10")
            const save = findChild(sheet, "saveButton")
            verify(!save.enabled)
            // Drawn as a button that cannot be used, not filled as the one to press.
            const off = buttonFill(save)
            const plain = buttonFill(findChild(sheet, "cancelButton"))
            // Return does nothing while "Save" is disabled; Escape cancels.
            keyClick(Qt.Key_Return)
            verify(sheet.opened)
            sheet.editor.name = " \t "
            keyClick(Qt.Key_Return)
            verify(sheet.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => editor() === null)
            compare(testSupport.smartPlaylistNames(), [])

            openPlusMenuItem("newSmartPlaylistItem")
            tryVerify(() => editor() !== null && editor().opened)
            const second = editor()
            tryVerify(() => pill(second, "1970s") !== null)
            mouseClick(pill(second, "1970s"))
            tryCompare(findChild(second, "previewSummary"), "text", "2 tracks \u00B7 21:10")
            second.editor.name = "  Seventies "
            verify(findChild(second, "saveButton").enabled)
            const on = buttonFill(findChild(second, "saveButton"))
            verify(distance(off, plain) < distance(off, on),
                   "with no name " + off + ", like Cancel " + plain + " rather than " + on)
            keyClick(Qt.Key_Return)
            tryVerify(() => editor() === null)
            compare(testSupport.smartPlaylistNames(), ["Seventies"])
            compare(sidebarNames(), ["Playlists", "Road Trip", "Smart Playlists", "Seventies"])
            tryCompare(findChild(sidebarRow(3), "rowCount"), "text", "2 tracks")
            const detail = findChild(screen, "smartPlaylistDetail")
            tryVerify(() => detail !== null)
            compare(findChild(detail, "headerName").text, "Seventies")
            tryCompare(findChild(detail, "headerSummary"), "text", "2 tracks \u00B7 21:10")
        }

        function test_b_deviceItemsDrawNamesLiterally() {
            const playlistRow = sidebarRow(1)
            const playlistID = playlistRow.recordID
            const ab = testSupport.addDevice("A & B")
            mouseClick(playlistRow, 20, 10, Qt.RightButton)
            const menu = findChild(screen, "playlistRowMenu")
            tryVerify(() => menu.opened)
            compare(menu.itemAt(0).text, "Add to A && B")
            compare(menu.itemAt(menu.count - 1).text, "Delete")
            menu.itemAt(0).triggered()
            menu.close()
            tryVerify(() => !menu.visible)
            compare(testSupport.devicePlaylists(ab), [playlistID])

            // Two devices: the submenu, the holding one marked.
            testSupport.addDevice("Player")
            mouseClick(sidebarRow(1), 20, 10, Qt.RightButton)
            tryVerify(() => menu.opened)
            const submenu = menu.menuAt(0)
            verify(submenu !== null)
            compare(submenu.title, "Add to Device")
            compare(submenu.itemAt(0).text, "A && B \u2713")
            compare(submenu.itemAt(1).text, "Player")
            submenu.itemAt(0).triggered()
            menu.close()
            tryVerify(() => !menu.visible)
            compare(testSupport.devicePlaylists(ab), [])

            // A smart playlist's menu: the device items, "Edit…", a divider, "Delete".
            mouseClick(sidebarRow(3), 20, 10, Qt.RightButton)
            tryVerify(() => menu.opened)
            compare(findChild(menu, "editItem").visible, true)
            menu.close()
            tryVerify(() => !menu.visible)
        }

        function test_c_dragReorderMakesOneCall() {
            const playlistID = testSupport.addPlaylist("Drag", [ids.blue, ids.edge, ids.para])
            tryVerify(() => sidebarNames().indexOf("Drag") === 2)
            mouseClick(sidebarRow(2))
            const detail = findChild(screen, "playlistDetail")
            tryVerify(() => detail !== null && findChild(detail, "headerName").text === "Drag")
            const list = findChild(detail, "playlistTracks")
            tryCompare(list, "count", 3)
            const before = testSupport.playlistSaves()
            const last = trackRow(list, 2)
            const first = trackRow(list, 0)
            const from = last.mapToItem(list, 40, last.height / 2)
            const to = first.mapToItem(list, 40, 2)
            mousePress(list, from.x, from.y)
            for (let step = 1; step <= 8; ++step)
                mouseMove(list, from.x, from.y + (to.y - from.y) * step / 8, -1, Qt.LeftButton)
            mouseRelease(list, to.x, to.y)
            compare(testSupport.playlistSaves(), before + 1)
            compare(testSupport.playlistTracks(playlistID), [ids.para, ids.blue, ids.edge])
            tryVerify(() => findChild(trackRow(list, 0), "rowTitle").text === "Paranoid")
            compare(findChild(trackRow(list, 0), "rowPosition").text, "1")

            // A click selects the track for the window's detail column.
            mouseClick(trackRow(list, 1), 60, 10)
            compare(windowState.selectedTrackID, ids.blue)

            // A row's menu removes the entry it stands for.
            mouseClick(trackRow(list, 0), 60, 10, Qt.RightButton)
            const trackMenu = findChild(detail, "playlistTrackMenu")
            tryVerify(() => trackMenu.opened)
            compare(trackMenu.itemAt(0).text, "Remove from Playlist")
            trackMenu.itemAt(0).triggered()
            trackMenu.close()
            tryVerify(() => !trackMenu.visible)
            compare(testSupport.playlistTracks(playlistID), [ids.blue, ids.edge])
        }
    
        // Drags as a person makes them: pressed inside a row, moved in small
        // steps, released between two rows or below the last one.
        function dragRow(list, from, target) {
            const row = trackRow(list, from)
            const start = row.mapToItem(list, 40, row.height / 2)
            mousePress(list, start.x, start.y)
            for (let step = 1; step <= 10; ++step)
                mouseMove(list, start.x, start.y + (target.y - start.y) * step / 10, -1, Qt.LeftButton)
            mouseRelease(list, start.x, target.y)
        }
        // Just above the boundary between rows `upper` and `upper + 1`, or
        // just below it.
        function between(list, upper, above) {
            const row = trackRow(list, upper)
            return row.mapToItem(list, 40, above ? row.height - 3 : row.height + 3)
        }

        function test_d_dragDropsBetweenTheRowsItIsReleasedAt() {
            const t = []
            for (let i = 0; i < 6; ++i)
                t.push(testSupport.addTrack("T" + i, "Artist", "Pop", 2001, 60 + i))
            const playlistID = testSupport.addPlaylist("Six", t)
            tryVerify(() => sidebarNames().indexOf("Six") >= 0)
            mouseClick(sidebarRow(sidebarNames().indexOf("Six")))
            const detail = findChild(screen, "playlistDetail")
            tryVerify(() => detail !== null && findChild(detail, "headerName").text === "Six")
            const list = findChild(detail, "playlistTracks")
            tryCompare(list, "count", 6)

            const steps = [
                { from: 0, to: between(list, 3, false), order: [1, 2, 3, 0, 4, 5] },
                { from: 5, to: between(list, 1, true), order: [1, 2, 5, 3, 0, 4] },
                { from: 4, to: between(list, 0, false), order: [1, 0, 2, 5, 3, 4] },
            ]
            for (const step of steps) {
                dragRow(list, step.from, step.to)
                const expected = step.order.map(i => t[i])
                compare(testSupport.playlistTracks(playlistID), expected, "drag from row " + step.from)
                const shown = () => {
                    const titles = []
                    for (let i = 0; i < 6; ++i)
                        titles.push(findChild(trackRow(list, i), "rowTitle").text)
                    return titles.join(" ")
                }
                tryVerify(() => shown() === step.order.map(i => "T" + i).join(" "), 3000, shown())
            }

            // Below the last row: to the end.
            const last = trackRow(list, 5)
            dragRow(list, 0, last.mapToItem(list, 40, last.height + 20))
            compare(testSupport.playlistTracks(playlistID), [0, 2, 5, 3, 4, 1].map(i => t[i]))

            // The numbers and durations line up: their digits are of one width.
            const position = findChild(trackRow(list, 0), "rowPosition")
            const duration = findChild(trackRow(list, 0), "rowDuration")
            for (const label of [position, duration])
                compare(digitWidths(label.font).length, 1, label.objectName)
        }

        // The screen is made anew each time Playlists is chosen in the
        // window: it shows the playlist, the highlighted track and the
        // scroll it was left with.
        function test_e_aScreenMadeAgainShowsWhatItWasLeftWith() {
            const t = []
            for (let i = 0; i < 40; ++i)
                t.push(testSupport.addTrack("Long " + i, "Artist", "Pop", 2001, 60))
            const playlistID = testSupport.addPlaylist("Forty", t)
            tryVerify(() => sidebarNames().indexOf("Forty") >= 0)
            mouseClick(sidebarRow(sidebarNames().indexOf("Forty")))
            const detail = findChild(screen, "playlistDetail")
            tryVerify(() => detail !== null && findChild(detail, "headerName").text === "Forty")
            const tracks = findChild(detail, "playlistTracks")
            tryCompare(tracks, "count", 40)
            mouseClick(trackRow(tracks, 2))
            compare(windowState.selectedTrackID, t[2])
            tracks.contentY = tracks.originY + 150

            const again = createTemporaryObject(screenComponent, root, { windowState: windowState })
            compare(again.controller.selectedID, playlistID)
            tryVerify(() => findChild(again, "playlistTracks") !== null)
            const shown = findChild(again, "playlistTracks")
            tryVerify(() => Math.abs(shown.contentY - shown.originY - 150) < 1, 2000, "at " + shown.contentY)
            compare(shown.selectedTrackID, t[2])
        }

        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }

        // Export with an edited name writes that file; a folder opened on
        // the way keeps the name; a refusal is said in the window.
        function test_f_exportWritesTheEditedNameAndSaysAFailure() {
            const folder = testSupport.makeFolder("Exports")
            testSupport.makeFolder("Exports/Car")
            testSupport.addPlaylist("Road Trip", [testSupport.addTrack("Song", "Band", "Pop", 2001, 60)])
            tryVerify(() => sidebarNames().indexOf("Road Trip") >= 0)
            mouseClick(sidebarRow(sidebarNames().indexOf("Road Trip")))
            const detail = findChild(screen, "playlistDetail")
            tryVerify(() => detail !== null && findChild(detail, "headerName").text === "Road Trip")

            mouseClick(findChild(detail, "exportButton"))
            const panel = findChild(detail, "exportDialog")
            tryVerify(() => panel !== null && panel.opened)
            const name = findChild(panel.contentItem, "fileNameField")
            compare(name.text, "Road Trip.m3u8")
            tryVerify(() => name.activeFocus)
            compare(name.selectedText, "Road Trip", "the name without its ending is ready to retype")
            typeText("Summer")
            keyClick(Qt.Key_L, Qt.ControlModifier)
            typeText(folder)
            keyClick(Qt.Key_Return)
            compare(Format.localPath(panel.folder), folder)
            // Into a subfolder by its row; the typed name stays.
            const list = findChild(panel.contentItem, "folderList")
            tryCompare(list, "count", 1)
            tryVerify(() => list.itemAtIndex(0) !== null)
            mouseDoubleClickSequence(list.itemAtIndex(0))
            tryVerify(() => Format.localPath(panel.folder) === folder + "/Car")
            compare(name.text, "Summer.m3u8")
            mouseClick(findChild(panel.contentItem, "folderChooseButton"))
            tryVerify(() => !panel.visible)
            verify(testSupport.fileText(folder + "/Car/Summer.m3u8").startsWith("#EXTM3U\n"))

            // A folder nobody may write to: the window says so.
            mouseClick(findChild(detail, "exportButton"))
            tryVerify(() => panel.opened)
            compare(Format.localPath(panel.folder), folder + "/Car", "the next export starts where the last went")
            compare(name.text, "Road Trip.m3u8")
            keyClick(Qt.Key_L, Qt.ControlModifier)
            typeText("/sys")
            keyClick(Qt.Key_Return)
            compare(Format.localPath(panel.folder), "/sys")
            mouseClick(findChild(panel.contentItem, "folderChooseButton"))
            const alert = findChild(detail, "exportFailedAlert")
            tryVerify(() => alert.opened)
            compare(findChild(alert, "exportFailureText").text,
                    "The file “Road Trip.m3u8” couldn’t be saved: you don’t have permission.")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !alert.visible)
        }

        function ring(item) { return findChild(item, "focusRing") }

        // The sidebar and a playlist's tracks by keyboard alone: Tab reaches
        // the list, the keys move its ringed current row, Return goes on to
        // the tracks, the Menu key and Shift+F10 open the row's menu there.
        function test_g_everyListByKeyboard() {
            const tracks = [testSupport.addTrack("Kbd One", "Band", "Pop", 2001, 60),
                            testSupport.addTrack("Kbd Two", "Band", "Pop", 2001, 60)]
            const playlistID = testSupport.addPlaylist("Zz Keys", tracks)
            tryVerify(() => sidebarNames().indexOf("Zz Keys") >= 0)
            const list = findChild(screen, "playlistsList")
            findChild(screen, "playlistsPlusButton").forceActiveFocus()
            for (let i = 0; i < 10 && !list.activeFocus; ++i)
                keyClick(Qt.Key_Tab)
            verify(list.activeFocus, "Tab reaches the playlist list")

            const controller = screen.controller
            const names = sidebarNames()
            keyClick(Qt.Key_Home)
            compare(controller.selectedID.length > 0, true)
            const first = controller.selectedID
            keyClick(Qt.Key_End)
            verify(controller.selectedID !== first, "End goes to the last playlist")
            const last = controller.selectedID
            keyClick(Qt.Key_Up)
            verify(controller.selectedID !== last)
            keyClick(Qt.Key_Down)
            compare(controller.selectedID, last)
            keyClick(Qt.Key_PageUp)
            compare(controller.selectedID, first, "a page up from near the top stops at the first")
            const row = sidebarRow(controller.selectedRow())
            verify(ring(row).visible, "the current row is ringed")

            // To the keys' playlist, then its tracks.
            for (let i = 0; i < names.length && controller.selectedID !== playlistID; ++i)
                keyClick(Qt.Key_Down)
            compare(controller.selectedID, playlistID)
            keyClick(Qt.Key_F10, Qt.ShiftModifier)
            const rowMenu = findChild(screen, "playlistRowMenu")
            tryVerify(() => rowMenu.opened)
            compare(rowMenu.recordID, playlistID)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !rowMenu.visible)
            list.forceActiveFocus()
            keyClick(Qt.Key_Return)
            const detail = findChild(screen, "playlistDetail")
            tryVerify(() => detail !== null && findChild(detail, "headerName").text === "Zz Keys")
            const trackList = findChild(detail, "playlistTracks")
            tryVerify(() => trackList.activeFocus, 5000, "Return takes the keyboard to the tracks")
            keyClick(Qt.Key_Down)
            compare(windowState.selectedTrackID, tracks[0])
            keyClick(Qt.Key_End)
            compare(windowState.selectedTrackID, tracks[1])
            verify(ring(trackRow(trackList, 1)).visible)
            keyClick(Qt.Key_Menu)
            const trackMenu = findChild(detail, "playlistTrackMenu")
            tryVerify(() => trackMenu.opened)
            compare(trackMenu.row, 1)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !trackMenu.visible)
        }
    }

    Component {
        id: screenComponent
        PlaylistsView { width: 1000; height: 640 }
    }

    FontMetrics { id: metrics }
    function digitWidths(font) {
        metrics.font = font
        const widths = new Set()
        for (let d = 0; d < 10; ++d)
            widths.add(metrics.advanceWidth(String(d)))
        return Array.from(widths)
    }
}
