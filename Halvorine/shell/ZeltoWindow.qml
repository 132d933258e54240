import QtQuick
import QtQuick.Controls
import Halvorine

// A top-level window whose controls take the system palette (Qt Quick's
// Fusion otherwise keeps its own light one).
ApplicationWindow {
    id: zeltoWindow
    readonly property SystemPalette activeColors: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property SystemPalette disabledColors: SystemPalette { colorGroup: SystemPalette.Disabled }

    palette.window: activeColors.window
    palette.windowText: activeColors.windowText
    palette.base: activeColors.base
    palette.alternateBase: activeColors.alternateBase
    palette.text: activeColors.text
    palette.button: activeColors.button
    palette.buttonText: activeColors.buttonText
    palette.highlight: activeColors.highlight
    palette.highlightedText: activeColors.highlightedText
    palette.placeholderText: activeColors.placeholderText
    palette.light: activeColors.light
    palette.midlight: activeColors.midlight
    palette.mid: activeColors.mid
    palette.dark: activeColors.dark
    palette.shadow: activeColors.shadow
    palette.toolTipBase: activeColors.window
    palette.toolTipText: activeColors.windowText
    palette.disabled.windowText: disabledColors.windowText
    palette.disabled.text: disabledColors.text
    palette.disabled.buttonText: disabledColors.buttonText

    // Shows the window centred over `over` (a main window) when it is not
    // open yet; an open one is only brought forward.
    function showOver(over) {
        if (!visible && over) {
            x = Math.round(over.x + (over.width - width) / 2)
            y = Math.round(over.y + (over.height - height) / 2)
        }
        show()
        raise()
        requestActivate()
    }

    // Return presses the focused button, or the default one of a sheet.
    WindowKeys { target: zeltoWindow }
}
