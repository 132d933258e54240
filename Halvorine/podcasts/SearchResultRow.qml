import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// One podcast found by the directory search; a click previews its feed.
ItemDelegate {
    id: row
    required property int index
    required property var modelData

    signal tapped()

    onClicked: tapped()
    padding: 8
    leftPadding: Theme.padding
    rightPadding: Theme.padding

    contentItem: RowLayout {
        spacing: 12
        PodcastArtwork {
            source: row.modelData.artworkSource
            size: 52
            radius: 8
            placeholderRadius: 6
            showsSymbol: false
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Label {
                objectName: "resultTitle"
                Layout.fillWidth: true
                text: row.modelData.title
                textFormat: Text.PlainText
                font: Qt.font({ pointSize: Theme.calloutFont.pointSize, weight: Font.Medium })
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                Layout.fillWidth: true
                text: row.modelData.author
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                Layout.fillWidth: true
                text: row.modelData.meta
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.tertiary
                elide: Text.ElideRight
            }
        }
        SymbolImage { symbol: "chevron.right"; size: 12; opacity: 0.42 }
    }
}
