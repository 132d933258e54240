import QtQuick
import QtQuick.Controls
import Halvorine

// The button a screen or sheet expects to be pressed, filled so its text
// reads (see DefaultButtonFill).
Button {
    id: button
    readonly property SystemPalette disabledColors: SystemPalette { colorGroup: SystemPalette.Disabled }
    highlighted: true
    palette.buttonText: Theme.palette.highlightedText
    palette.disabled.buttonText: disabledColors.buttonText
    background: DefaultButtonFill { control: button }
}
