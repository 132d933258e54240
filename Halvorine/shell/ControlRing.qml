import QtQuick
import Halvorine

// A ring drawn over a control's edge in the dark palette (a radio button's,
// switch's or check box's indicator, a text field's frame), where Fusion
// draws that edge in a shade of the window colour that all but vanishes.
Rectangle {
    required property Item control
    // The part the ring goes round, and whether the control shows its own
    // focus ring there instead.
    property Item target: control.indicator
    property bool focusShown: control.visualFocus
    // Text fields: their edge is faint in the light palette too.
    property bool bothPalettes: false
    parent: target
    anchors.fill: parent
    radius: parent ? parent.radius : 0
    color: "transparent"
    border.color: control.enabled ? Theme.controlOutline : Theme.disabledControlOutline
    visible: (Theme.dark || bothPalettes) && !focusShown
}
