import QtQuick
import Halvorine

// A ring drawn over a radio button's or switch's indicator in the dark
// palette, where Fusion's own outline is lost against the window.
Rectangle {
    required property Item control
    parent: control.indicator
    anchors.fill: parent
    radius: parent ? parent.radius : 0
    color: "transparent"
    border.color: Theme.controlOutline
    visible: Theme.dark && control.enabled && !control.visualFocus
}
