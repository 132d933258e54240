import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// Run in both palettes: text on a fill reads at 4.5:1 or better — the
// default button of a screen and of a sheet, a selected row and the chosen
// segment — and a text field's edge stands out at 3:1. Every text role
// (secondary, tertiary, error, warning, counts, destructive) reads at 4.5:1
// on every surface it is drawn on, and so do the import review's badges and
// the focus ring at 3:1.
TestCase {
    id: testCase
    name: "Fills"
    when: windowShown

    Component {
        id: fills
        ZeltoWindow {
            width: 480
            height: 300
            visible: true
            Column {
                x: 16
                y: 16
                spacing: 12
                DefaultButton { objectName: "screenDefault"; text: "Start Ripping" }
                SidebarRow {
                    objectName: "selectedRow"
                    width: 200
                    text: "Playlists"
                    symbol: "music.note.list"
                    selected: true
                }
                ItemDelegate { objectName: "panelRow"; width: 200; text: "Incoming"; highlighted: true }
                SegmentedPicker { objectName: "segments"; labels: ["Songs", "Albums"]; index: 1 }
                ThemedTextField { objectName: "field"; width: 160; placeholderText: "Folder path" }
            }
            Sheet {
                id: sheet
                objectName: "sheet"
                width: 240
                title: "Replace Existing File?"
                Label { text: "A file of that name exists."; textFormat: Text.PlainText }
                footer: DialogButtonBox {
                    Button {
                        objectName: "sheetDefault"
                        text: "Replace"
                        DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                    }
                    Button {
                        text: "Cancel"
                        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                    }
                }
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
    // The fill read just inside the control's top edge, away from its text,
    // and the strongest contrast any pixel of its text has against it.
    function textOnFill(image, control, text) {
        const at = control.mapToItem(null, control.width / 2, 3)
        const fill = image.pixel(Math.round(at.x), Math.round(at.y))
        const r = text.mapToItem(null, 0, 0, text.width, text.height)
        let best = 1
        for (let y = Math.floor(r.y); y < Math.ceil(r.y + r.height); ++y) {
            for (let x = Math.floor(r.x); x < Math.ceil(r.x + r.width); ++x)
                best = Math.max(best, contrast(image.pixel(x, y), fill))
        }
        return { fill: fill, measured: best }
    }

    // The words of a control, not its icon.
    function textItem(item) {
        if (item.text !== undefined && item.color !== undefined && item.font !== undefined)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = textItem(item.children[i])
            if (found)
                return found
        }
        return null
    }

    function measure(image, part) {
        const text = textItem(part.control.contentItem)
        verify(text !== null && text.width > 0, part.what)
        const found = textOnFill(image, part.control, text)
        verify(found.measured >= 4.5, (Theme.dark ? "dark: " : "light: ") + part.what + " on " + found.fill
               + " at " + found.measured.toFixed(2) + ":1")
    }

    // One line of each text role on each surface, and the import review's
    // two badges on the list they sit in.
    Component {
        id: roles
        ZeltoWindow {
            width: 760
            height: 420
            visible: true
            readonly property var surfaces: [
                { name: "window", color: Theme.palette.window },
                { name: "base", color: Theme.palette.base },
                { name: "alternate base", color: Theme.palette.alternateBase },
                { name: "button", color: Theme.palette.button },
            ]
            readonly property var textRoles: [
                { name: "secondary", color: Theme.secondary },
                { name: "tertiary", color: Theme.tertiary },
                { name: "error", color: Theme.error },
                { name: "warning", color: Theme.warning },
                { name: "count", color: Theme.positive },
                { name: "destructive", color: Theme.destructive },
            ]
            Row {
                objectName: "surfaces"
                x: 8
                y: 8
                spacing: 8
                Repeater {
                    model: surfaces
                    Rectangle {
                        required property var modelData
                        readonly property string surface: modelData.name
                        width: 170
                        height: textRoles.length * 26 + 12
                        color: modelData.color
                        Column {
                            x: 8
                            y: 8
                            spacing: 6
                            Repeater {
                                model: textRoles
                                Label {
                                    required property var modelData
                                    readonly property string role: modelData.name
                                    text: "Couldn’t be read " + modelData.name
                                    font: Theme.captionFont
                                    color: modelData.color
                                }
                            }
                        }
                    }
                }
            }
            Rectangle {
                objectName: "reviewList"
                x: 8
                y: 200
                width: 420
                height: 70
                color: Theme.palette.base
                Column {
                    anchors.fill: parent
                    ImportReviewRow {
                        objectName: "duplicateRow"
                        width: parent.width
                        trackId: "a"
                        name: "Song.flac"
                        status: "possibleDuplicate"
                        isSelected: true
                    }
                    ImportReviewRow {
                        objectName: "knownRow"
                        width: parent.width
                        trackId: "b"
                        name: "Other.flac"
                        status: "alreadyInLibrary"
                        isSelected: false
                    }
                }
            }
        }
    }

    // The strongest contrast any pixel of `text` has against `fill`.
    function textContrast(image, text, fill) {
        const r = text.mapToItem(null, 0, 0, text.width, text.height)
        let best = 1
        for (let y = Math.floor(r.y); y < Math.ceil(r.y + r.height); ++y) {
            for (let x = Math.floor(r.x); x < Math.ceil(r.x + r.width); ++x)
                best = Math.max(best, contrast(image.pixel(x, y), fill))
        }
        return best
    }

    function test_everyTextRoleReadsOnEverySurface() {
        const window = createTemporaryObject(roles, testCase)
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        const palette = Theme.dark ? "dark: " : "light: "
        const surfaces = findChild(window, "surfaces")
        let measured = 0
        for (let i = 0; i < surfaces.children.length; ++i) {
            const surface = surfaces.children[i]
            if (surface.surface === undefined)
                continue
            const corner = surface.mapToItem(null, 2, 2)
            const fill = image.pixel(Math.round(corner.x), Math.round(corner.y))
            const labels = surface.children[0].children
            for (let j = 0; j < labels.length; ++j) {
                if (labels[j].role === undefined)
                    continue
                const found = textContrast(image, labels[j], fill)
                verify(found >= 4.5, palette + labels[j].role + " on " + surface.surface + " at "
                       + found.toFixed(2) + ":1")
                ++measured
            }
        }
        verify(measured >= 24, "every role on every surface measured: " + measured)

        // The badges, on the review's list.
        const list = findChild(window, "reviewList")
        const at = list.mapToItem(null, list.width - 2, list.height - 2)
        const fill = image.pixel(Math.round(at.x), Math.round(at.y))
        for (const name of ["duplicateRow", "knownRow"]) {
            const badge = findChild(findChild(window, name), "candidateBadge")
            const words = badge.children[1]
            verify(words.text.length > 0)
            const found = textContrast(image, words, fill)
            verify(found >= 4.5, palette + "\"" + words.text + "\" at " + found.toFixed(2) + ":1")
        }
    }

    // The ring round the keyboard's row or tile: 3:1 on the window and the
    // lists, and on a selected fill.
    function test_theFocusRingStandsOut() {
        const onSurfaces = [Theme.palette.window, Theme.palette.base, Theme.palette.alternateBase]
        for (const surface of onSurfaces)
            verify(contrast(Theme.accent, surface) >= 3, (Theme.dark ? "dark" : "light") + ": ring on " + surface
                   + " at " + contrast(Theme.accent, surface).toFixed(2))
        verify(contrast(Theme.palette.highlightedText, Theme.accent) >= 3, "ring on the selection")
    }

    function test_textOnFillsReads() {
        const window = createTemporaryObject(fills, testCase)
        const segments = findChild(window, "segments")
        const parts = [
            { what: "a screen's default button", control: findChild(window, "screenDefault") },
            { what: "a selected sidebar row", control: findChild(window, "selectedRow") },
            { what: "a highlighted panel row", control: findChild(window, "panelRow") },
            { what: "the chosen segment", control: findChild(segments, "segmentAlbums") },
        ]
        waitForRendering(window.contentItem)
        let image = grabImage(window.contentItem)
        for (const part of parts)
            measure(image, part)
        // A text field's edge stands out from the window at 3:1.
        const field = findChild(window, "field")
        const r = field.mapToItem(null, 0, 0, field.width, field.height)
        const y = Math.round(r.y + r.height / 2)
        const beside = image.pixel(Math.floor(r.x) - 3, y)
        let edge = 1
        for (let x = Math.floor(r.x); x < Math.floor(r.x) + 2; ++x)
            edge = Math.max(edge, contrast(image.pixel(x, y), beside))
        verify(edge >= 3, (Theme.dark ? "dark" : "light") + ": a text field's edge at " + edge.toFixed(2) + ":1")

        // A sheet dims the window behind it: its own button alone.
        const sheet = findChild(window, "sheet")
        sheet.open()
        tryVerify(() => sheet.opened)
        waitForRendering(window.contentItem)
        image = grabImage(window.contentItem)
        measure(image, { what: "a sheet's default button", control: findChild(window, "sheetDefault") })
    }
}
