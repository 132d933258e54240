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
        const requests = podcastSupport.requestCount()
        keyClick(Qt.Key_Return)
        wait(200)
        compare(podcastSupport.requestCount(), requests)
        keyClick(Qt.Key_Escape)
        tryVerify(() => findChild(content, "searchSheetLoader").item === null)
    }

    // Failures are said in the window: an offline directory search keeps the
    // term and says the directory could not be reached; a subscription that
    // fails closes the sheet and the screen says why.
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
        compare(failed.description, "Couldn’t reach the podcast directory. Check your internet connection.")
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
        mouseClick(subscribe)
        tryVerify(() => findChild(content, "searchSheetLoader").item === null, 10000)
        const status = findChild(content, "podcastStatusText")
        tryVerify(() => status.visible)
        compare(status.text, "Couldn’t subscribe. The feed couldn’t be read.")
        mouseClick(findChild(content, "dismissStatusButton"))
        tryVerify(() => !findChild(content, "podcastStatus").visible)
    }
}
