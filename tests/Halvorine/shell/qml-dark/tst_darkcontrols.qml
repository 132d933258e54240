import QtQuick
import QtQuick.Controls
import QtTest
import Halvorine
import Halvorine.Views

// Run with the dark palette: a radio button that is not chosen and a switch
// that is off must stand out from the window they sit on, as they do in the
// light palette.
TestCase {
    id: testCase
    name: "DarkControls"
    when: windowShown

    // In a window of ours, which hands its controls the system palette.
    Component {
        id: controls
        ZeltoWindow {
            width: 200
            height: 80
            visible: true
            Row {
                objectName: "row"
                x: 16
                y: 16
                spacing: 24
                ThemedRadioButton { objectName: "radio" }
                ThemedSwitch { objectName: "switch" }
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
        for (const name of ["radio", "switch"]) {
            const control = findChild(pane, name)
            verify(!control.checked)
            // The contrast asked of the parts of a control a person must see.
            const measured = strongestContrast(image, pane, control, background)
            verify(measured >= 3, name + ": " + measured.toFixed(2) + ":1")
        }
    }
}
