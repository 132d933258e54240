import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// The detail column follows the window's selection with fresh views, and
// the status toast goes after its time, counted from its latest text.
TestCase {
    id: test
    name: "Detail"
    when: windowShown
    width: 500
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
    // A main window on screen; its content is the ContentView.
    function openContent() {
        const window = createTemporaryObject(windowComponent, null)
        window.show()
        tryVerify(() => findChild(window, "windowContent").item !== null)
        return findChild(window, "windowContent").item
    }
    Component {
        id: toastHost
        Item {
            property string status
            width: 400
            height: 100
            StatusToast {
                objectName: "toast"
                text: parent.status
                timeout: 400
                onExpired: parent.status = ""
            }
        }
    }

    function detailItem(content) {
        return findChild(content, "detailColumn").item
    }
    // The detail column's view once the split view has laid it out.
    function shownDetail(content) {
        tryVerify(() => detailItem(content) !== null && detailItem(content).width > 0)
        waitForRendering(content)
        return detailItem(content)
    }

    function test_toastRestartsItsWaitForANewText() {
        const host = createTemporaryObject(toastHost, test)
        const toast = findChild(host, "toast")
        host.status = "Imported 3 tracks."
        verify(toast.shown)
        wait(250)
        host.status = "Re-fetched 2 tracks."
        wait(250)
        // The first text's deadline has passed; the second one stays.
        compare(host.status, "Re-fetched 2 tracks.")
        verify(toast.shown)
        tryCompare(host, "status", "", 1000)
        verify(!toast.shown)
    }

    function test_trackDetailFollowsTheSelectionAndDropsUnsavedEdits() {
        const content = openContent()
        const window = content.windowState
        detailSupport.selectTrack(window, 0)
        let view = shownDetail(content)
        tryCompare(view, "title", "Song 1")
        const fileTitle = detailSupport.fileTitle(0)
        compare(findChild(view, "albumLine").text, "Album \u00B7 1999")
        compare(findChild(view, "positionLine").text, "Track 1")

        mouseClick(findChild(view, "editButton"))
        verify(view.editor.isEditing)
        const field = findChild(findChild(view, "titleField"), "input")
        field.selectAll()
        field.forceActiveFocus()
        keyClick(Qt.Key_X)
        compare(view.editor.editTitle, "x")
        verify(findChild(view, "saveButton").enabled)

        detailSupport.selectTrack(window, 1)
        view = shownDetail(content)
        tryCompare(view, "title", "Song 2")
        detailSupport.selectTrack(window, 0)
        view = shownDetail(content)
        tryCompare(view, "title", "Song 1")
        verify(!view.editor.isEditing)
        compare(view.editor.editTitle, "Song 1")
        compare(detailSupport.fileTitle(0), fileTitle)
    }

    function test_saveFromTheEditorWritesTheFile() {
        const content = openContent()
        detailSupport.selectTrack(content.windowState, 1)
        const view = shownDetail(content)
        tryCompare(view, "title", "Song 2")
        mouseClick(findChild(view, "editButton"))
        view.editor.editGenre = "Jazz"
        tryCompare(findChild(view, "trackEditor"), "opacity", 1)
        mouseClick(findChild(view, "saveButton"))
        tryVerify(() => !view.editor.isEditing, 10000, view.editor.saveError)
        compare(view.editor.saveError, "")
        compare(findChild(view, "positionLine").text, "Track 2 \u00B7 Jazz")
    }

    // From a field of the editor, Escape cancels and Return saves (the last
    // round puts the title back).
    function test_theEditorTakesReturnAndEscape() {
        const content = openContent()
        detailSupport.selectTrack(content.windowState, 1)
        const view = shownDetail(content)
        tryCompare(view, "title", "Song 2")
        const field = findChild(findChild(view, "titleField"), "input")
        const rounds = [
            { key: Qt.Key_Escape, typed: "Dropped", title: "Song 2" },
            { key: Qt.Key_Return, typed: "Kept", title: "Kept" },
            { key: Qt.Key_Enter, typed: "Song 2", title: "Song 2" },
        ]
        for (const r of rounds) {
            mouseClick(findChild(view, "editButton"))
            tryCompare(findChild(view, "trackEditor"), "opacity", 1)
            field.forceActiveFocus()
            field.selectAll()
            typeText(r.typed)
            keyClick(r.key)
            tryVerify(() => !view.editor.isEditing, 10000, view.editor.saveError)
            compare(view.editor.saveError, "")
            tryCompare(view, "title", r.title)
        }
    }
    function typeText(text) {
        for (const c of text)
            keyClick(c)
    }

    function test_albumDetailHighlightsOnOneClickAndOpensOnTwo() {
        const content = openContent()
        const window = content.windowState
        detailSupport.selectAlbum(window)
        const view = shownDetail(content)
        tryCompare(view, "title", "Album")
        compare(findChild(view, "albumArtist").text, "Artist")
        compare(findChild(view, "albumYear").text, "1999")
        const list = findChild(view, "albumTracks")
        tryCompare(list, "count", 2)
        waitForRendering(list)
        const second = list.itemAtIndex(1)
        verify(second !== null)

        mouseClick(second)
        compare(view.model.highlightedRow, 1)
        compare(window.detail, WindowState.Album)

        mouseDoubleClickSequence(second)
        tryCompare(window, "detail", WindowState.Track)
        tryCompare(detailItem(content), "title", "Song 2")
    }
}
