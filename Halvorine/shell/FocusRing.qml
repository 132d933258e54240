import QtQuick
import Halvorine

// Where the keyboard is in a list or grid: a ring round the current row or
// tile, in the selection colour, or inside a selected fill in the
// selection's text colour; either stands out at 3:1 or better.
Rectangle {
    objectName: "focusRing"
    property bool shown: false
    property bool onFill: false
    anchors.fill: parent
    // Over a fill the ring sits inside it, the fill on both its sides.
    anchors.margins: onFill ? 2 : 0
    z: 10
    radius: 4
    color: "transparent"
    border.width: 2
    border.color: onFill ? Theme.palette.highlightedText : Theme.accent
    visible: shown
}
