import QtQuick
import QtQuick.Controls
import Halvorine

// The fill of the button a screen or sheet expects to be pressed: the
// selection colour, flat (Fusion lightens a highlighted button's fill until
// its light text hardly reads). While it cannot be used it looks like any
// button that cannot.
Rectangle {
    required property Item control
    readonly property bool defaultFill: true
    readonly property SystemPalette disabledColors: SystemPalette { colorGroup: SystemPalette.Disabled }

    implicitWidth: 80
    implicitHeight: 24
    radius: 2
    color: !control.enabled ? disabledColors.button
         : control.down ? Qt.darker(Theme.accent, 1.18)
         : control.hovered ? Qt.darker(Theme.accent, 1.08)
         : Theme.accent
    border.color: control.enabled ? Qt.darker(Theme.accent, 1.35) : Qt.darker(disabledColors.button, 1.35)
    // The keyboard's place, inside the edge.
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: 1
        color: "transparent"
        border.color: Theme.palette.highlightedText
        visible: control.visualFocus
    }
}
