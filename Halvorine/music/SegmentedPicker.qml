import QtQuick
import Halvorine
import QtQuick.Controls

// Joined buttons, one per label, exactly one checked; `index` is the choice.
// The checked segment is filled with the accent colour, so the choice reads
// at a glance in either palette. It takes the keyboard as one control:
// Left and Right (Home, End) choose. A screen reader hears a list of tabs,
// its name (set Accessible.name) and, as the keyboard moves, each tab: the
// chosen segment holds the focus inside the picker.
FocusScope {
    id: picker
    property var labels: []
    property int index: 0
    signal picked(int index)

    activeFocusOnTab: true
    Accessible.role: Accessible.PageTabList
    function choose(to) {
        const clamped = Math.max(0, Math.min(labels.length - 1, to))
        if (clamped !== index) {
            index = clamped
            picked(clamped)
        }
    }
    Keys.onPressed: (event) => {
        const moves = {
            [Qt.Key_Left]: index - 1,
            [Qt.Key_Right]: index + 1,
            [Qt.Key_Home]: 0,
            [Qt.Key_End]: labels.length - 1,
        }
        if (event.modifiers === Qt.NoModifier && moves[event.key] !== undefined) {
            choose(moves[event.key])
            event.accepted = true
        }
    }

    implicitWidth: segments.implicitWidth + 2 * padding
    implicitHeight: segments.implicitHeight + 2 * padding
    readonly property int padding: 2

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.07)
        border.color: picker.activeFocus ? Theme.accent : Theme.separator
        border.width: picker.activeFocus ? 2 : 1
    }

    Row {
        id: segments
        x: picker.padding
        y: picker.padding
        spacing: 0
        Repeater {
            model: picker.labels
            // A tab button: Qt 6.4 takes a control's role from its type alone,
            // and a checkable Button reads as a check box.
            TabButton {
                id: segment
                required property int index
                required property string modelData
                objectName: "segment" + modelData
                text: modelData
                checkable: true
                autoExclusive: false
                checked: picker.index === index
                // Only the chosen segment holds the picker's focus: Tab
                // passes the picker as one control.
                focus: checked
                focusPolicy: Qt.NoFocus
                Accessible.name: modelData
                Accessible.selected: checked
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
                    picker.choose(index)
                }
            }
        }
    }
}
