import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// One episode: played marker, title, date and duration, and the download
// control. Clicking the control never selects the row.
Rectangle {
    id: row
    required property int index
    required property string episodeId
    required property string title
    required property string dateText
    required property string durationText
    required property bool played
    required property int form
    required property double progress
    required property string tooltip
    property bool highlighted: false

    signal clicked()
    signal menuRequested()
    signal downloadRequested()

    implicitHeight: line.implicitHeight + 4 + 10
    radius: 5
    // What a screen reader says of the row: its lines and where its download is.
    Accessible.role: Accessible.ListItem
    Accessible.name: [title, dateText, durationText, played ? qsTr("played") : "", statusWords]
                     .filter(part => part.length > 0).join(", ")
    Accessible.selected: highlighted
    readonly property string statusWords: form === EpisodeDownload.Downloaded ? qsTr("downloaded")
                                          : form === EpisodeDownload.Progress || form === EpisodeDownload.Indeterminate
                                            ? qsTr("downloading") : form === EpisodeDownload.Retry ? qsTr("download failed") : ""
    color: highlighted ? Theme.palette.highlight : "transparent"

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            row.clicked()
            if (mouse.button === Qt.RightButton)
                row.menuRequested()
        }
    }

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        spacing: 10

        Rectangle {
            objectName: "playedMarker"
            width: 8
            height: 8
            radius: 4
            // On the accent highlight an accent dot would vanish: it takes the
            // highlighted text's colour there.
            color: row.played ? Qt.rgba(markerBase.r, markerBase.g, markerBase.b, 0.3)
                              : row.highlighted ? Theme.palette.highlightedText : Theme.accent
            readonly property color markerBase: row.highlighted ? Theme.palette.highlightedText : Theme.secondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "episodeTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font: Theme.calloutFont
                color: row.highlighted ? Theme.palette.highlightedText : Theme.text
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            RowLayout {
                spacing: 6
                Label {
                    text: row.dateText
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: row.highlighted ? Theme.palette.highlightedText : Theme.secondary
                }
                Label {
                    visible: row.durationText.length > 0
                    text: "·"
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: row.highlighted ? Theme.palette.highlightedText : Theme.secondary
                }
                Label {
                    visible: row.durationText.length > 0
                    text: row.durationText
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: row.highlighted ? Theme.palette.highlightedText : Theme.secondary
                }
            }
        }
        Item {
            objectName: "downloadControl"
            implicitWidth: 22
            implicitHeight: 22

            ToolButton {
                objectName: "downloadButton"
                text: row.form === EpisodeDownload.Retry ? qsTr("Retry Download")
                      : row.form === EpisodeDownload.DownloadAgain ? qsTr("Download Again") : qsTr("Download")
                display: AbstractButton.IconOnly
                Accessible.description: row.tooltip
                anchors.fill: parent
                padding: 2
                flat: true
                focusPolicy: Qt.NoFocus
                visible: row.form === EpisodeDownload.Download || row.form === EpisodeDownload.DownloadAgain
                         || row.form === EpisodeDownload.Retry
                opacity: row.form === EpisodeDownload.DownloadAgain ? 0.5 : 1
                icon.source: row.form === EpisodeDownload.Retry ? ""
                             : "image://icon/" + Icons.name(row.form === EpisodeDownload.DownloadAgain ? "checkmark.circle"
                                                                                                    : "arrow.down.circle")
                icon.width: 16
                icon.height: 16
                icon.color: "transparent"
                RetryMark {
                    objectName: "retryMark"
                    visible: row.form === EpisodeDownload.Retry
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                }
                ToolTip.visible: hovered && row.tooltip.length > 0
                ToolTip.delay: 600
                ToolTip.text: row.tooltip
                onClicked: row.downloadRequested()
            }
            CircularProgress {
                objectName: "downloadRing"
                anchors.centerIn: parent
                width: 16
                height: 16
                visible: row.form === EpisodeDownload.Progress
                value: row.progress
            }
            BusyIndicator {
                objectName: "downloadBusy"
                anchors.centerIn: parent
                width: 16
                height: 16
                padding: 0
                visible: row.form === EpisodeDownload.Indeterminate
                running: visible
            }
            SymbolImage {
                objectName: "downloadedMark"
                anchors.centerIn: parent
                visible: row.form === EpisodeDownload.Downloaded
                symbol: "checkmark.circle.fill"
                size: 16
            }
        }
    }
}
