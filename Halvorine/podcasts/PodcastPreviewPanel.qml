import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// A previewed feed: artwork, title, description, the subscribe button and
// its first episodes.
ScrollView {
    id: panel
    property var preview: ({})
    property bool alreadySubscribed: false
    property bool subscribing: false
    signal subscribe()

    contentWidth: availableWidth
    // The page the keyboard was on goes when the preview shows: Subscribe
    // takes the keyboard, so Return subscribes and a screen reader says where
    // the keyboard is.
    onVisibleChanged: if (visible) subscribeButton.forceActiveFocus()

    ColumnLayout {
        width: panel.availableWidth
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.padding
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            spacing: 14
            PodcastArtwork {
                Layout.alignment: Qt.AlignTop
                source: panel.preview.artworkSource || ""
                size: 96
                radius: 12
                placeholderRadius: 10
                showsSymbol: false
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 6
                Label {
                    objectName: "previewTitle"
                    Layout.fillWidth: true
                    text: panel.preview.title || ""
                    textFormat: Text.PlainText
                    font: Qt.font({ pointSize: Theme.baseSize * 1.25, weight: Font.Bold })
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: panel.preview.description || ""
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
        }
        DefaultButton {
            id: subscribeButton
            objectName: "subscribeButton"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            enabled: !panel.alreadySubscribed && !panel.subscribing
            text: panel.alreadySubscribed ? qsTr("Already subscribed") : qsTr("Subscribe")
            icon.source: "image://icon/" + Icons.name(panel.alreadySubscribed ? "checkmark.circle.fill" : "plus.circle.fill")
            icon.color: "transparent"
            onClicked: panel.subscribe()
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            implicitHeight: 1
            color: Theme.separator
            visible: recentRepeater.count > 0
        }
        Label {
            Layout.leftMargin: Theme.padding
            visible: recentRepeater.count > 0
            text: qsTr("Recent Episodes")
            textFormat: Text.PlainText
            font: Theme.headlineFont
        }
        Repeater {
            id: recentRepeater
            model: panel.preview.episodes || []
            delegate: RowLayout {
                required property var modelData
                Layout.fillWidth: true
                Layout.leftMargin: Theme.padding
                Layout.rightMargin: Theme.padding
                spacing: 8
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 5
                    width: 7
                    height: 7
                    radius: 3.5
                    color: Theme.accent
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "recentEpisodeTitle"
                        Layout.fillWidth: true
                        text: modelData.title
                        textFormat: Text.PlainText
                        font: Theme.calloutFont
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Label {
                        text: modelData.dateText
                        textFormat: Text.PlainText
                        font: Theme.captionFont
                        color: Theme.secondary
                    }
                }
            }
        }
        Item { implicitHeight: Theme.padding }
    }
}
