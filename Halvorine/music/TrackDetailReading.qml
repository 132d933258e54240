import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The track as saved: "Edit", the cover, the tag lines and the technical block.
ColumnLayout {
    id: reading
    required property TrackEditorController editor
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 12
        Item { Layout.fillWidth: true }
        Button {
            objectName: "editButton"
            text: qsTr("Edit")
            icon.source: "image://icon/" + Icons.name("pencil")
            onClicked: reading.editor.startEditing()
        }
    }

    ArtworkView {
        objectName: "trackCover"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(width, maxSize)
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        source: reading.editor.viewArtworkSource
        maxSize: 240
        cornerRadius: 8
        placeholderSymbol: "music.note"
        showShadow: true
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 14
        Layout.bottomMargin: 14
        spacing: 6

        Label {
            objectName: "trackTitle"
            Layout.fillWidth: true
            text: reading.editor.title
            textFormat: Text.PlainText
            font: Qt.font({ pointSize: Theme.baseSize * 1.3, weight: Font.DemiBold })
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Label {
            objectName: "trackArtist"
            Layout.fillWidth: true
            text: reading.editor.artist
            textFormat: Text.PlainText
            font: Theme.bodyFont
            elide: Text.ElideRight
        }
        Label {
            objectName: "albumLine"
            Layout.fillWidth: true
            text: reading.editor.albumLine
            textFormat: Text.PlainText
            font: Theme.calloutFont
            color: Theme.secondary
            elide: Text.ElideRight
            visible: text.length > 0
        }
        Label {
            objectName: "positionLine"
            Layout.fillWidth: true
            Layout.topMargin: 2
            text: reading.editor.positionLine
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.secondary
            elide: Text.ElideRight
            visible: text.length > 0
        }
        Label {
            objectName: "customTagLine"
            Layout.fillWidth: true
            Layout.topMargin: 2
            text: reading.editor.customTagLine
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.secondary
            wrapMode: Text.Wrap
            visible: text.length > 0
        }
    }

    TrackDetailTechnical {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 16
        editor: reading.editor
    }
}
