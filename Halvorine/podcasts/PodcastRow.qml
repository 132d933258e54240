import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// One podcast of the list: artwork, title, episode count and a refresh button.
Rectangle {
    id: row
    required property int index
    required property string podcastId
    required property string title
    required property string artworkSource
    required property string countText
    property bool highlighted: false

    signal clicked()
    signal menuRequested()
    signal refreshRequested()

    implicitHeight: line.implicitHeight + 4 + 8
    radius: 5
    Accessible.role: Accessible.ListItem
    Accessible.name: countText.length > 0 ? title + ", " + countText : title
    Accessible.selected: highlighted
    color: highlighted ? Theme.palette.highlight : "transparent"

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        // A right-click opens the menu for this row without choosing it.
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                row.menuRequested()
            else
                row.clicked()
        }
    }

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 4
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        spacing: 10

        PodcastArtwork {
            source: row.artworkSource
            size: 36
            radius: 6
            placeholderRadius: 4
            symbolSize: 12
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label {
                objectName: "podcastRowTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font: Theme.calloutFont
                color: row.highlighted ? Theme.palette.highlightedText : Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                objectName: "podcastCount"
                text: row.countText
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: row.highlighted ? Theme.palette.highlightedText : Theme.secondary
            }
        }
        ToolButton {
            objectName: "rowRefresh"
            text: qsTr("Refresh feed")
            display: AbstractButton.IconOnly
            flat: true
            focusPolicy: Qt.NoFocus
            icon.source: "image://icon/" + Icons.name("arrow.clockwise")
            icon.width: 12
            icon.height: 12
            opacity: 0.6
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Refresh feed")
            onClicked: row.refreshRequested()
        }
    }
}
