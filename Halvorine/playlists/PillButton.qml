import QtQuick
import QtQuick.Controls
import Halvorine

// A capsule toggle: accent-filled with white text when selected, else on the
// control background with a separator outline.
AbstractButton {
    id: pill
    property bool selected: false

    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    opacity: down ? 0.8 : 1

    contentItem: Label {
        text: pill.text
        textFormat: Text.PlainText
        font: Qt.font({ pointSize: Theme.captionFont.pointSize,
                        weight: pill.selected ? Font.DemiBold : Font.Normal })
        color: pill.selected ? "white" : Theme.text
        horizontalAlignment: Text.AlignHCenter
    }
    background: Rectangle {
        radius: height / 2
        color: pill.selected ? Theme.accent : Theme.palette.button
        border.width: 1
        border.color: pill.selected ? "transparent" : Theme.separator
    }
}
