import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// The podcast screens inside a real main window: outside text stays plain
// text, the played switch stays bound to the library, the menus follow the
// episode's state, and the sheets answer Escape and Return.
TestCase {
    id: test
    name: "Podcasts"
    when: windowShown
    width: 400
    height: 200

    Component {
        id: windowComponent
        MainWindow {
            width: 1300
            height: 800
            scenes: QtObject {
                function showSettings() { }
                function showAbout() { }
                function openMainWindow() { }
            }
        }
    }

    function init() {
        podcastSupport.clear()
    }

    // The podcasts screen of a new main window.
    function openScreen() {
        const window = createTemporaryObject(windowComponent, null)
        window.show()
        tryVerify(() => findChild(window, "windowContent").item !== null)
        const content = findChild(window, "windowContent").item
        content.windowState.select(WindowState.Podcasts)
        tryVerify(() => findChild(content, "podcastList") !== null)
        waitForRendering(content)
        return content
    }

    function rowsOf(list) {
        const rows = []
        const children = list.contentItem.children
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (child.visible && child.title !== undefined)
                rows.push(child)
        }
        return rows
    }
    function rowWith(list, key, value) {
        let found = null
        tryVerify(() => {
            found = rowsOf(list).find(r => r[key] === value) || null
            return found !== null
        })
        return found
    }
    function choosePodcast(content, podcastId) {
        const row = rowWith(findChild(content, "podcastList"), "podcastId", podcastId)
        mouseClick(row, 60, row.height / 2)
        tryVerify(() => findChild(content, "episodeList") !== null)
        const list = findChild(content, "episodeList")
        waitForRendering(list)
        return list
    }

    function test_outsideTextIsShownLiterallyAndFetchesNothing() {
        const requests = podcastSupport.requestCount()
        const evil = '<img src="' + podcastSupport.serverUrl("/tracker.png") + '">Show <b>bold</b>'
        const podcast = podcastSupport.addPodcast(evil)
        podcastSupport.addEpisode(podcast, evil, 0, false)
        const content = openScreen()
        const row = rowWith(findChild(content, "podcastList"), "podcastId", podcast)
        const title = findChild(row, "podcastRowTitle")
        compare(title.text, evil)
        compare(title.textFormat, Text.PlainText)
        const list = choosePodcast(content, podcast)
        compare(findChild(content, "podcastTitle").text, evil)
        const episodeRow = rowsOf(list)[0]
        compare(findChild(episodeRow, "episodeTitle").text, evil)
        waitForRendering(content)
        wait(300)
        compare(podcastSupport.requestCount(), requests, podcastSupport.requestPaths())
    }

    function test_emptyStatesAndFilter() {
        let content = openScreen()
        verify(findChild(content, "noPodcasts").visible)
        verify(!findChild(content, "refreshAllButton").enabled)
        verify(findChild(content, "noPodcastSelected") !== null)

        podcastSupport.addPodcast("Lab Notes")
        podcastSupport.addPodcast("Daily")
        tryVerify(() => !findChild(content, "noPodcasts").visible)
        verify(findChild(content, "refreshAllButton").enabled)
        const filter = findChild(content, "podcastFilter")
        verify(!findChild(content, "clearFilterButton").visible)
        filter.forceActiveFocus()
        keyClick(Qt.Key_Z)
        keyClick(Qt.Key_Z)
        tryVerify(() => findChild(content, "noResults").visible)
        verify(findChild(content, "clearFilterButton").visible)
        mouseClick(findChild(content, "clearFilterButton"))
        compare(filter.text, "")
        tryVerify(() => rowsOf(findChild(content, "podcastList")).length === 2)
    }

    function test_episodeMenusFollowTheState() {
        const podcast = podcastSupport.addPodcast("Show")
        const plain = podcastSupport.addEpisode(podcast, "Not downloaded", 0, false)
        const kept = podcastSupport.addEpisode(podcast, "Downloaded", 2, false)
        const content = openScreen()
        const list = choosePodcast(content, podcast)
        const menu = findChild(content, "episodeMenu")

        const keptRow = rowWith(list, "episodeId", kept)
        mouseClick(keptRow, 40, keptRow.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened)
        compare(findChild(content, "menuPlayed").text, "Mark as Played")
        verify(findChild(content, "menuDeleteFile").visible)
        menu.close()
        tryVerify(() => !menu.opened)

        const plainRow = rowWith(list, "episodeId", plain)
        mouseClick(plainRow, 40, plainRow.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened)
        verify(!findChild(content, "menuDeleteFile").visible)
        findChild(content, "menuPlayed").triggered()
        tryVerify(() => podcastSupport.isPlayed(plain))
        tryVerify(() => !menu.opened)

        // Its download control is a button that does not select the row.
        compare(content.windowState.selectedEpisodeID, plainRow.episodeId)
        podcastSupport.selectEpisode(content.windowState, kept)
        const button = findChild(plainRow, "downloadButton")
        verify(button.visible)
        compare(button.ToolTip.text, "Played — tap to download again")
        mouseClick(button)
        compare(content.windowState.selectedEpisodeID, kept)
        // The server has no such file: the row offers to retry.
        tryCompare(plainRow, "form", EpisodeDownload.Retry, 10000)
    }

    function test_playedSwitchStaysBoundToTheLibrary() {
        const podcast = podcastSupport.addPodcast("Show")
        const episode = podcastSupport.addEpisode(podcast, "One", 0, false)
        const content = openScreen()
        podcastSupport.selectEpisode(content.windowState, episode)
        tryVerify(() => findChild(content, "playedToggle") !== null)
        const toggle = findChild(content, "playedToggle")
        waitForRendering(toggle)
        verify(!toggle.checked)
        mouseClick(toggle)
        verify(podcastSupport.isPlayed(episode))
        verify(toggle.checked)
        podcastSupport.setPlayed(episode, false)
        verify(!toggle.checked)
        podcastSupport.setPlayed(episode, true)
        verify(toggle.checked)
        tryCompare(findChild(content, "episodeDescription"), "text", "Notes with markup & more.")
    }

    function test_sheetsAnswerEscapeAndReturn() {
        const podcast = podcastSupport.addPodcast("Show")
        const content = openScreen()
        choosePodcast(content, podcast)

        mouseClick(findChild(content, "syncSettingsButton"))
        tryVerify(() => findChild(content, "syncSettingsLoader").item !== null
                        && findChild(content, "syncSettingsLoader").item.opened)
        let sheet = findChild(content, "syncSettingsLoader").item.contentItem
        mouseClick(findChild(sheet, "autoSwitch"))
        verify(findChild(sheet, "ruleRow").visible)
        compare(findChild(sheet, "ruleMenuButton").text, "Latest 3 episodes")
        keyClick(Qt.Key_Escape)
        tryVerify(() => findChild(content, "syncSettingsLoader").item === null)
        compare(podcastSupport.rule(podcast), "0:0")

        mouseClick(findChild(content, "syncSettingsButton"))
        tryVerify(() => findChild(content, "syncSettingsLoader").item !== null
                        && findChild(content, "syncSettingsLoader").item.opened)
        sheet = findChild(content, "syncSettingsLoader").item.contentItem
        mouseClick(findChild(sheet, "autoSwitch"))
        keyClick(Qt.Key_Return)
        tryVerify(() => findChild(content, "syncSettingsLoader").item === null)
        compare(podcastSupport.rule(podcast), "1:3")

        mouseClick(findChild(content, "addPodcastButton"))
        tryVerify(() => findChild(content, "searchSheetLoader").item !== null
                        && findChild(content, "searchSheetLoader").item.opened)
        const sheetPopup = findChild(content, "searchSheetLoader").item
        const search = sheetPopup.contentItem
        mouseClick(findChild(search, "segmentRSS URL"))
        const field = findChild(search, "urlField")
        tryVerify(() => field.visible)
        mouseClick(field)
        findChild(sheetPopup, "podcastSearch").urlText = podcastSupport.serverUrl("/feed.rss")
        compare(field.text, podcastSupport.serverUrl("/feed.rss"))
        verify(findChild(search, "previewButton").enabled)
        // Return in the address field is Preview.
        const requests = podcastSupport.requestCount()
        keyClick(Qt.Key_Return)
        tryVerify(() => podcastSupport.requestCount() > requests, 5000)
        keyClick(Qt.Key_Escape)
        tryVerify(() => findChild(content, "searchSheetLoader").item === null)
    }

    // grabImage() crops at an item's own x and y, not its place in the
    // window: grab the whole scene and read pixels at window coordinates.
    function grabWindow(item) { return grabImage(item.Window.contentItem) }
    function pixelAt(image, item, x, y) {
        const p = item.mapToItem(null, x, y)
        return image.pixel(Math.round(p.x), Math.round(p.y))
    }
    function isRed(c) { return c.r > 0.7 && c.g < 0.3 && c.b < 0.3 }
    function isLight(c) { return c.r > 0.85 && c.g > 0.85 && c.b > 0.85 }
    function distance(a, b) { return Math.abs(a.r - b.r) + Math.abs(a.g - b.g) + Math.abs(a.b - b.b) }

    function ring(item) { return findChild(item, "focusRing") }

    // The podcast list and the episodes by keyboard alone: Tab reaches the
    // list, the keys choose the ringed current podcast, Return goes on to
    // its episodes, where the keys choose the episode shown and the Menu
    // key or Shift+F10 opens its menu.
    function test_listsByKeyboard() {
        const first = podcastSupport.addPodcast("Alpha Show")
        const second = podcastSupport.addPodcast("Beta Show")
        const episodes = [podcastSupport.addEpisode(second, "Newest", 0, false),
                          podcastSupport.addEpisode(second, "Older", 2, false)]
        const content = openScreen()
        const podcasts = findChild(content, "podcastList")
        tryCompare(podcasts, "count", 2)
        findChild(content, "podcastFilter").forceActiveFocus()
        for (let i = 0; i < 10 && !podcasts.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(podcasts.activeFocus, "Tab reaches the podcast list")
        keyClick(Qt.Key_Home)
        tryVerify(() => findChild(content, "episodePane").item !== null)
        compare(podcasts.currentItem.title, "Alpha Show")
        verify(ring(podcasts.currentItem).visible)
        keyClick(Qt.Key_End)
        compare(podcasts.currentItem.podcastId, second)
        keyClick(Qt.Key_Menu)
        const podcastMenu = findChild(content, "podcastMenu")
        tryVerify(() => podcastMenu.opened)
        compare(podcastMenu.podcastId, second)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !podcastMenu.visible)
        podcasts.forceActiveFocus()

        keyClick(Qt.Key_Return)
        let list = null
        tryVerify(() => (list = findChild(content, "episodeList")) !== null && list.activeFocus,
                  5000, "Return takes the keyboard to the episodes")
        keyClick(Qt.Key_Down)
        const shown = content.windowState.selectedEpisodeID
        verify(episodes.indexOf(shown) >= 0)
        keyClick(Qt.Key_Down)
        verify(content.windowState.selectedEpisodeID !== shown && episodes.indexOf(content.windowState.selectedEpisodeID) >= 0)
        verify(ring(list.currentItem).visible)
        keyClick(Qt.Key_F10, Qt.ShiftModifier)
        const menu = findChild(content, "episodeMenu")
        tryVerify(() => menu.opened)
        compare(menu.episodeId, content.windowState.selectedEpisodeID)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !menu.visible)
    }

    function test_failedArtworkLeavesThePlaceholder() {
        const shown = podcastSupport.addPodcast("Shown")
        const missing = podcastSupport.addPodcast("Missing")
        podcastSupport.setArtwork(shown, "/art/shown.png", true)
        podcastSupport.setArtwork(missing, "/art/missing.png", false)
        const content = openScreen()
        const list = findChild(content, "podcastList")
        const good = rowWith(list, "podcastId", shown)
        const bad = rowWith(list, "podcastId", missing)
        tryCompare(findChild(good, "artworkPicture"), "status", Image.Ready, 10000)
        verify(!findChild(good, "artworkPlaceholder").visible)
        // The server answers 404: the load fails and the "mic" placeholder stays.
        tryCompare(findChild(bad, "artworkPicture"), "status", Image.Error, 10000)
        verify(findChild(bad, "artworkPlaceholder").visible)

        choosePodcast(content, missing)
        const header = findChild(content, "headerArtwork")
        tryCompare(findChild(header, "artworkPicture"), "status", Image.Error, 10000)
        verify(findChild(header, "artworkPlaceholder").visible)
    }

    function test_unsubscribeFromAnotherRowKeepsTheChoice() {
        const alpha = podcastSupport.addPodcast("Alpha")
        const beta = podcastSupport.addPodcast("Beta")
        const content = openScreen()
        const screen = findChild(content, "podcastsScreen")
        const list = findChild(content, "podcastList")
        const menu = findChild(content, "podcastMenu")
        choosePodcast(content, alpha)

        const betaRow = rowWith(list, "podcastId", beta)
        mouseClick(betaRow, 60, betaRow.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened)
        compare(screen.selectedPodcastID, alpha, "a right-click does not choose the row")
        mouseClick(findChild(content, "menuUnsubscribe"))
        tryVerify(() => !menu.visible)
        tryCompare(list, "count", 1)
        compare(screen.selectedPodcastID, alpha)
        tryCompare(findChild(content, "podcastTitle"), "text", "Alpha")

        // The chosen one: the choice goes with it.
        const alphaRow = rowWith(list, "podcastId", alpha)
        mouseClick(alphaRow, 60, alphaRow.height / 2, Qt.RightButton)
        tryVerify(() => menu.opened)
        mouseClick(findChild(content, "menuUnsubscribe"))
        tryVerify(() => findChild(content, "noPodcastSelected") !== null)
        compare(screen.selectedPodcastID, "")
    }

    function test_theScreenComesBackAsItWasLeft() {
        const alpha = podcastSupport.addPodcast("Alpha")
        const beta = podcastSupport.addPodcast("Beta")
        for (let i = 0; i < 30; ++i)
            podcastSupport.addEpisode(beta, "Episode " + i, i % 2 === 0 ? 2 : 0, false)
        const chosen = podcastSupport.addEpisode(beta, "The chosen one", 0, false)
        const content = openScreen()
        const state = content.windowState
        const list = choosePodcast(content, beta)
        mouseClick(findChild(content, "segmentUnplayed"))
        mouseClick(rowWith(list, "episodeId", chosen), 60, 10)
        compare(state.selectedEpisodeID, chosen)
        tryVerify(() => list.contentHeight > list.height + 100)
        list.contentY = list.originY + 100
        findChild(content, "podcastFilter").text = "a"
        findChild(content, "podcastFilter").textEdited()

        state.select(WindowState.Music)
        compare(state.detail, WindowState.SelectTrackOrAlbum)
        state.select(WindowState.Podcasts)
        tryVerify(() => findChild(content, "episodeList") !== null && findChild(content, "episodeList") !== list)
        const screen = findChild(content, "podcastsScreen")
        compare(screen.selectedPodcastID, beta)
        compare(findChild(content, "podcastFilter").text, "a")
        compare(state.selectedEpisodeID, chosen)
        compare(state.detail, WindowState.Episode)
        const again = findChild(content, "episodeList")
        compare(again.model.filter, 2)
        tryVerify(() => Math.abs(again.contentY - again.originY - 100) < 1, 2000, "at " + again.contentY)

        // Another podcast chosen in the screen starts its own list afresh.
        choosePodcast(content, alpha)
        compare(findChild(content, "episodeList").model.filter, 0)
        compare(state.selectedEpisodeID, "")
    }

    function test_updatedLineFollowsTheFetchTime() {
        const podcast = podcastSupport.addPodcast("Show")
        podcastSupport.setFetched(podcast, 3 * 86400 + 60)
        const content = openScreen()
        choosePodcast(content, podcast)
        const line = findChild(content, "updatedLine")
        compare(line.text, "Updated 3 days ago")
        // A refresh sets the fetch time: the line follows well before the 30 s tick.
        podcastSupport.setFetched(podcast, 2 * 3600 + 60)
        tryCompare(line, "text", "Updated 2 hours ago", 2000)
    }

    // Red pixels of a 16-point red circle centred at (cx, cy) of an item,
    // and light ones of the mark inside it.
    function markPixels(image, item, cx, cy) {
        let red = 0
        let light = 0
        for (let y = Math.floor(cy - 6); y <= cy + 6; ++y) {
            for (let x = Math.floor(cx - 6); x <= cx + 6; ++x) {
                const c = pixelAt(image, item, x, y)
                if (isRed(c))
                    ++red
                else if (isLight(c))
                    ++light
            }
        }
        return { red: red, light: light }
    }

    function test_failedDownloadShowsARedExclamationMark() {
        const podcast = podcastSupport.addPodcast("Show")
        const failed = podcastSupport.addEpisode(podcast, "Failed", 3, false)
        const content = openScreen()
        const list = choosePodcast(content, podcast)
        const row = rowWith(list, "episodeId", failed)
        const button = findChild(row, "downloadButton")
        verify(button.visible)
        compare(button.ToolTip.text, "Retry download")
        waitForRendering(button)
        // Inside the red circle (radius 8 about the centre) the mark is light.
        const rowMark = markPixels(grabWindow(button), button, button.width / 2, button.height / 2)
        verify(rowMark.red > 60, "red pixels: " + rowMark.red)
        verify(rowMark.light >= 6, "light pixels of the mark: " + rowMark.light)

        // The detail's Retry carries the same mark, on a red-tinted button
        // with a red border.
        mouseClick(row, 60, row.height / 2)
        tryVerify(() => findChild(content, "retryButton") !== null && findChild(content, "retryButton").visible)
        const retry = findChild(content, "retryButton")
        compare(retry.text, "Retry")
        waitForRendering(retry)
        const image = grabWindow(retry)
        const mark = findChild(retry, "retryMark")
        const centre = mark.mapToItem(retry, mark.width / 2, mark.height / 2)
        const detailMark = markPixels(image, retry, centre.x, centre.y)
        verify(detailMark.red > 60, "red pixels of the detail's mark: " + detailMark.red)
        verify(detailMark.light >= 6, "light pixels of the detail's mark: " + detailMark.light)
        let border = pixelAt(image, retry, 0, retry.height / 2)
        for (const x of [1, 2]) {
            const c = pixelAt(image, retry, x, retry.height / 2)
            if (c.r - c.g > border.r - border.g)
                border = c
        }
        verify(border.r - border.g > 0.4, "a red border: " + border)
        const fill = pixelAt(image, retry, 4, retry.height / 2)
        const window = pixelAt(image, retry, -6, retry.height / 2)
        verify(fill.r > fill.g + 0.02 && distance(fill, window) > 0.05, "tinted red: " + fill + " on " + window)
    }

    function test_chosenUnplayedEpisodeKeepsItsDot() {
        const podcast = podcastSupport.addPodcast("Show")
        const episode = podcastSupport.addEpisode(podcast, "Unplayed", 0, false)
        const content = openScreen()
        const list = choosePodcast(content, podcast)
        const row = rowWith(list, "episodeId", episode)
        mouseClick(row, 60, row.height / 2)
        tryVerify(() => row.highlighted)
        waitForRendering(row)
        const marker = findChild(row, "playedMarker")
        const image = grabWindow(row)
        const dot = pixelAt(image, marker, marker.width / 2, marker.height / 2)
        const highlight = pixelAt(image, marker, -2, marker.height / 2)
        verify(distance(dot, highlight) > 0.6, "dot " + dot + " on " + highlight)
    }

    // Failures are said in the window: an offline directory search keeps the
    // term and says the directory could not be reached; a subscription that
    // fails (asked for with Return on the preview) closes the sheet and the
    // screen says why.
    function test_failuresAreSaidInTheWindow() {
        podcastSupport.dropSearches()
        podcastSupport.serveFeed("/new.rss", true)
        const content = openScreen()
        mouseClick(findChild(content, "addPodcastButton"))
        tryVerify(() => findChild(content, "searchSheetLoader").item !== null
                        && findChild(content, "searchSheetLoader").item.opened)
        const sheetPopup = findChild(content, "searchSheetLoader").item
        const search = sheetPopup.contentItem
        const controller = findChild(sheetPopup, "podcastSearch")
        const field = findChild(search, "searchField")
        mouseClick(field)
        for (const key of [Qt.Key_J, Qt.Key_A, Qt.Key_Z, Qt.Key_Z])
            keyClick(key)
        compare(field.text, "jazz")
        const failed = findChild(search, "searchFailed")
        tryVerify(() => failed.visible, 10000)
        compare(failed.description, "The search failed: the connection was lost.")
        verify(!findChild(search, "noSearchResults").visible)
        compare(field.text, "jazz")

        mouseClick(findChild(search, "segmentRSS URL"))
        controller.urlText = podcastSupport.serverUrl("/new.rss")
        mouseClick(findChild(search, "previewButton"))
        tryVerify(() => controller.pageCount === 1, 10000)
        podcastSupport.serveFeed("/new.rss", false)
        const subscribe = findChild(sheetPopup, "subscribeButton")
        tryVerify(() => subscribe.visible && subscribe.enabled)
        waitForRendering(subscribe)
        // Subscribe has the keyboard once the preview shows: Return presses it.
        tryVerify(() => subscribe.activeFocus)
        keyClick(Qt.Key_Return)
        tryVerify(() => findChild(content, "searchSheetLoader").item === null, 10000)
        const status = findChild(content, "podcastStatusText")
        tryVerify(() => status.visible)
        compare(status.text, "Couldn’t subscribe. The feed couldn’t be read.")
        mouseClick(findChild(content, "dismissStatusButton"))
        tryVerify(() => !findChild(content, "podcastStatus").visible)
    }
}
