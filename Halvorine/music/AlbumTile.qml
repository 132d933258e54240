import QtQuick
import Halvorine
import QtQuick.Controls

// One album of the grid: its cover at 160, the title and the artist.
Column {
    id: tile
    property string album
    property string artist
    property string artworkSource

    width: 160
    spacing: 6

    ArtworkView {
        objectName: "tileArtwork"
        width: 160
        height: 160
        maxSize: 160
        cornerRadius: 6
        placeholderSymbol: "music.note"
        showShadow: true
        source: tile.artworkSource
    }
    Label {
        width: parent.width
        text: tile.album.length > 0 ? tile.album : qsTr("Unknown Album")
        textFormat: Text.PlainText
        font.pointSize: Theme.calloutFont.pointSize
        font.weight: Font.Medium
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Label {
        width: parent.width
        text: tile.artist.length > 0 ? tile.artist : qsTr("Unknown Artist")
        textFormat: Text.PlainText
        font: Theme.captionFont
        color: Theme.secondary
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
