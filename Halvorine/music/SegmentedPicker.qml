import QtQuick
import Halvorine
import QtQuick.Controls

// Joined buttons, one per label, exactly one checked; `index` is the choice.
// The checked segment is filled with the accent colour, so the choice reads
// at a glance in either palette.
Rectangle {
    id: picker
    property var labels: []
    property int index: 0
    signal picked(int index)

    implicitWidth: segments.implicitWidth + 2 * padding
    implicitHeight: segments.implicitHeight + 2 * padding
    readonly property int padding: 2
    radius: 7
    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.07)
    border.color: Theme.separator
    border.width: 1

    Row {
        id: segments
        x: picker.padding
        y: picker.padding
        spacing: 0
        Repeater {
            model: picker.labels
            Button {
                id: segment
                required property int index
                required property string modelData
                objectName: "segment" + modelData
                text: modelData
                checkable: true
                checked: picker.index === index
                focusPolicy: Qt.NoFocus
                leftPadding: 14
                rightPadding: 14
                topPadding: 4
                bottomPadding: 4
                contentItem: Label {
                    text: segment.text
                    textFormat: Text.PlainText
                    font.pointSize: Theme.calloutFont.pointSize
                    font.weight: segment.checked ? Font.DemiBold : Font.Normal
                    color: segment.checked ? Theme.palette.highlightedText : Theme.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 64
                    implicitHeight: 24
                    radius: 5
                    color: segment.checked ? Theme.accent
                         : segment.down ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.14)
                         : segment.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.07)
                         : "transparent"
                }
                onClicked: {
                    checked = Qt.binding(() => picker.index === index)
                    if (picker.index !== index) {
                        picker.index = index
                        picker.picked(index)
                    }
                }
            }
        }
    }
}
