import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The album's cover at up to 280 px, its title, and its artist with the year.
Item {
    id: header
    required property AlbumDetailModel album
    implicitHeight: column.implicitHeight + 20 + 12

    ColumnLayout {
        id: column
        y: 20
        width: parent.width
        spacing: 10

        ArtworkView {
            objectName: "albumCover"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(width, maxSize)
            source: header.album.coverSource
            maxSize: 280
            cornerRadius: 8
            placeholderSymbol: "music.note"
            showShadow: true
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "albumTitle"
                Layout.fillWidth: true
                Layout.leftMargin: Theme.padding
                Layout.rightMargin: Theme.padding
                text: header.album.albumTitle
                textFormat: Text.PlainText
                font: Qt.font({ pointSize: Theme.baseSize * 1.5, weight: Font.Bold })
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
            Row {
                Layout.alignment: Qt.AlignHCenter
                spacing: 4

                Label {
                    objectName: "albumArtist"
                    width: Math.min(implicitWidth, header.width - 2 * Theme.padding - 60)
                    text: header.album.artistName
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                    elide: Text.ElideRight
                }
                Label {
                    text: "\u00B7"
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.tertiary
                    visible: header.album.yearText.length > 0
                }
                Label {
                    objectName: "albumYear"
                    text: header.album.yearText
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                    visible: text.length > 0
                }
            }
        }
    }
}
