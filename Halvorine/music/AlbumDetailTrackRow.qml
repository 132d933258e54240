import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// One track of the album detail: number, title, duration and format.
Rectangle {
    id: row
    required property int index
    required property string trackID
    required property string numberText
    required property string title
    required property string durationText
    required property string formatText
    property bool highlighted: false
    Accessible.role: Accessible.ListItem
    Accessible.name: [numberText, title, durationText, formatText].filter(part => part.length > 0).join(", ")
    Accessible.selected: highlighted

    // clickCount is 1 for a single click (or Space), 2 for a double click.
    signal clicked(int clickCount)
    signal menuRequested()

    implicitHeight: line.implicitHeight + 2 + 8
    radius: 4
    color: highlighted ? Theme.palette.highlight : "transparent"

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: 1
        anchors.leftMargin: 2
        anchors.rightMargin: 6
        spacing: 0

        Label {
            Layout.preferredWidth: 28
            text: row.numberText
            textFormat: Text.PlainText
            color: row.highlighted ? Theme.palette.highlightedText : Theme.tertiary
            horizontalAlignment: Text.AlignRight
        }
        Item { Layout.preferredWidth: 10 }
        Label {
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            color: row.highlighted ? Theme.palette.highlightedText : Theme.text
            elide: Text.ElideRight
        }
        Label {
            Layout.preferredWidth: 55
            text: row.durationText
            textFormat: Text.PlainText
            color: row.highlighted ? Theme.palette.highlightedText : Theme.secondary
            horizontalAlignment: Text.AlignRight
        }
        Label {
            Layout.preferredWidth: 48
            text: row.formatText
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: row.highlighted ? Theme.palette.highlightedText : Theme.secondary
            horizontalAlignment: Text.AlignRight
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                row.menuRequested()
            else
                row.clicked(1)
        }
        onDoubleClicked: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                row.clicked(2)
        }
    }
    // Return is the list's: it opens the track, as a double click does.
    Keys.onSpacePressed: row.clicked(1)
}
