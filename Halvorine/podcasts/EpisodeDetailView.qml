import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The chosen episode: title, date and duration, the played switch, the
// download section and the show notes as selectable plain text.
ScrollView {
    id: view
    required property WindowState windowState

    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    EpisodeDetailController {
        id: detail
        objectName: "episodeDetail"
        windowState: view.windowState
    }

    ColumnLayout {
        width: view.availableWidth
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.padding
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            spacing: 4
            Label {
                objectName: "episodeTitle"
                Layout.fillWidth: true
                text: detail.title
                textFormat: Text.PlainText
                font: Qt.font({ pointSize: Theme.baseSize * 1.25, weight: Font.Bold })
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "podcastSubtitle"
                Layout.fillWidth: true
                text: detail.podcastTitle
                textFormat: Text.PlainText
                color: Theme.secondary
                elide: Text.ElideRight
            }
            RowLayout {
                spacing: 8
                Label {
                    objectName: "episodeDate"
                    text: detail.dateText
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                }
                Label {
                    visible: detail.durationText.length > 0
                    text: "·"
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                }
                Label {
                    objectName: "episodeDuration"
                    visible: detail.durationText.length > 0
                    text: detail.durationText
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            implicitHeight: 1
            color: Theme.separator
        }

        // The controls wrap in a narrow column instead of running off its edge.
        Flow {
            objectName: "episodeControls"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            spacing: 16

            Button {
                objectName: "playedToggle"
                checkable: true
                checked: detail.played
                text: qsTr("Played")
                // Unplayed shows no mark: the theme has no plain empty circle.
                icon.source: detail.played ? "image://icon/" + Icons.name("checkmark.circle.fill") : ""
                icon.width: 16
                icon.height: 16
                icon.color: "transparent"
                // The switch shows the library's state; a click asks for the
                // change and the binding stays.
                onClicked: {
                    const wanted = checked
                    checked = Qt.binding(() => detail.played)
                    detail.setPlayed(wanted)
                }
            }

            Button {
                objectName: "downloadButton"
                visible: detail.form === EpisodeDownload.Download
                text: qsTr("Download")
                icon.source: "image://icon/" + Icons.name("arrow.down.circle")
                icon.color: "transparent"
                onClicked: detail.download()
            }
            RowLayout {
                objectName: "playedSection"
                visible: detail.form === EpisodeDownload.DownloadAgain
                spacing: 8
                SymbolImage { symbol: "checkmark.circle"; size: 16; opacity: 0.62 }
                Label {
                    text: qsTr("Played")
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                }
                Button {
                    objectName: "downloadAgainButton"
                    flat: true
                    font: Theme.calloutFont
                    text: qsTr("Download again")
                    onClicked: detail.download()
                }
            }
            RowLayout {
                objectName: "downloadingSection"
                visible: detail.form === EpisodeDownload.Progress || detail.form === EpisodeDownload.Indeterminate
                spacing: 6
                CircularProgress {
                    objectName: "detailRing"
                    width: 16
                    height: 16
                    visible: detail.form === EpisodeDownload.Progress
                    value: detail.progress
                }
                BusyIndicator {
                    objectName: "detailBusy"
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    padding: 0
                    visible: detail.form === EpisodeDownload.Indeterminate
                    running: visible
                }
                Label {
                    text: qsTr("Downloading…")
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                }
            }
            RowLayout {
                objectName: "downloadedSection"
                visible: detail.form === EpisodeDownload.Downloaded
                spacing: 8
                SymbolImage { symbol: "checkmark.circle.fill"; size: 16 }
                Label {
                    text: qsTr("Downloaded")
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                }
                Button {
                    objectName: "deleteFileButton"
                    flat: true
                    font: Theme.calloutFont
                    text: qsTr("Delete file")
                    palette.buttonText: Theme.destructive
                    onClicked: detail.deleteDownload()
                }
            }
            // Bordered and tinted red, with the red mark the episode's row shows.
            Button {
                id: retryButton
                objectName: "retryButton"
                visible: detail.form === EpisodeDownload.Retry
                text: qsTr("Retry")
                leftPadding: 10
                rightPadding: 12
                contentItem: RowLayout {
                    spacing: 6
                    RetryMark { objectName: "retryMark" }
                    Label {
                        text: retryButton.text
                        textFormat: Text.PlainText
                        font: retryButton.font
                        color: Theme.destructiveOnTint
                    }
                }
                background: Rectangle {
                    implicitHeight: 28
                    radius: 4
                    color: Qt.rgba(Theme.destructive.r, Theme.destructive.g, Theme.destructive.b,
                                   retryButton.down ? 0.3 : retryButton.hovered ? 0.2 : 0.12)
                    border.color: Theme.destructive
                    border.width: retryButton.visualFocus ? 2 : 1
                }
                onClicked: detail.download()
            }
            Label {
                objectName: "downloadFailure"
                // Its own line in the flow when long, wrapped within the column.
                width: Math.min(implicitWidth, parent.width)
                visible: detail.form === EpisodeDownload.Retry && detail.failureText.length > 0
                text: detail.failureText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.calloutFont
                color: Theme.secondary
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            implicitHeight: 1
            color: Theme.separator
        }

        TextEdit {
            objectName: "episodeDescription"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            Layout.bottomMargin: Theme.padding
            visible: text.length > 0
            text: detail.description
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            wrapMode: TextEdit.Wrap
            font: Theme.calloutFont
            color: Theme.text
            selectionColor: Theme.palette.highlight
            selectedTextColor: Theme.palette.highlightedText
        }
    }
}
