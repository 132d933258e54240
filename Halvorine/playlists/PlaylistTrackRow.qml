import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// A numbered track row: the position, the title over the artist, and the
// duration.
Rectangle {
    id: row
    required property int position
    required property string title
    required property string artist
    required property string durationText
    Accessible.role: Accessible.ListItem
    Accessible.name: [String(position), title, artist, durationText].filter(part => part.length > 0).join(", ")
    Accessible.selected: highlighted
    property bool highlighted: false
    readonly property color primaryText: highlighted ? Theme.palette.highlightedText : Theme.text
    readonly property color secondaryText: highlighted ? Theme.palette.highlightedText : Theme.secondary

    implicitHeight: line.implicitHeight + 4
    radius: 4
    color: highlighted ? Theme.accent : "transparent"

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        anchors.rightMargin: 6
        spacing: 0

        Label {
            objectName: "rowPosition"
            Layout.preferredWidth: 28
            font: Format.digitsFont(Theme.bodyFont)
            text: row.position
            textFormat: Text.PlainText
            color: row.highlighted ? Theme.palette.highlightedText : Theme.tertiary
            horizontalAlignment: Text.AlignRight
        }
        Item { Layout.preferredWidth: 10 }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                color: row.primaryText
                elide: Text.ElideRight
            }
            Label {
                objectName: "rowArtist"
                Layout.fillWidth: true
                text: row.artist
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: row.secondaryText
                elide: Text.ElideRight
            }
        }
        Label {
            objectName: "rowDuration"
            Layout.preferredWidth: 55
            text: row.durationText
            textFormat: Text.PlainText
            font: Format.digitsFont(Theme.captionFont)
            color: row.secondaryText
            horizontalAlignment: Text.AlignRight
        }
    }
}
