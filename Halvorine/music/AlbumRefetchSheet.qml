import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// "Re-fetch Album Info": the MusicBrainz editions that may be this album,
// one to choose, and the re-fetch of the album's tracks from it. The search
// and the re-fetch run in the screen's controller; a re-fetch outlives the
// sheet and reports through the controller's `finished`.
Sheet {
    id: sheet
    objectName: "refetchSheet"
    required property AlbumRefetchController controller
    // The AlbumGroup to re-fetch, as handed out by the albums model.
    required property var group

    modal: true
    closePolicy: Popup.CloseOnEscape
    width: 460
    preferredHeight: 420
    padding: 20

    onAboutToShow: controller.open(group)
    onClosed: controller.close()

    Connections {
        target: sheet.controller
        function onDismissRequested() { sheet.close() }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened && sheet.controller.canApply
        onActivated: sheet.controller.apply()
    }

    contentItem: ColumnLayout {
        spacing: 14

        Label {
            text: qsTr("Re-fetch Album Info")
            textFormat: Text.PlainText
            font: Qt.font({ pointSize: Theme.baseSize * 1.35, weight: Font.Bold })
        }
        Label {
            objectName: "refetchSubtitle"
            Layout.fillWidth: true
            text: sheet.controller.subtitle
            textFormat: Text.PlainText
            font: Theme.calloutFont
            color: Theme.secondary
            elide: Text.ElideRight
        }

        ColumnLayout {
            objectName: "refetchSearching"
            visible: sheet.controller.isSearching
            Layout.preferredWidth: sheet.availableWidth
            Layout.topMargin: 24
            Layout.bottomMargin: 24
            spacing: 8
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: parent.visible
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Searching MusicBrainz…")
                textFormat: Text.PlainText
            }
        }

        ColumnLayout {
            objectName: "refetchError"
            visible: !sheet.controller.isSearching && sheet.controller.hasSearchError
            Layout.fillWidth: true
            spacing: 8
            Label {
                Layout.fillWidth: true
                text: sheet.controller.searchError
                textFormat: Text.PlainText
                font: Theme.calloutFont
                color: Theme.error
                wrapMode: Text.Wrap
            }
            Button {
                objectName: "refetchRetry"
                text: qsTr("Retry")
                onClicked: sheet.controller.retry()
            }
        }

        Label {
            objectName: "refetchNoMatches"
            visible: !sheet.controller.isSearching && !sheet.controller.hasSearchError
                     && editions.count === 0
            text: qsTr("No matches found on MusicBrainz.")
            textFormat: Text.PlainText
            font: Theme.calloutFont
            color: Theme.secondary
        }

        ColumnLayout {
            id: results
            objectName: "refetchResults"
            visible: !sheet.controller.isSearching && !sheet.controller.hasSearchError
                     && editions.count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                ScrollBar.vertical.policy: ScrollBar.AsNeeded

                ListView {
                    id: editions
                    objectName: "refetchEditions"
                    clip: true
                    model: sheet.controller.candidates
                    Accessible.name: qsTr("Edition")
                    ButtonGroup { id: editionGroup }
                    delegate: ThemedRadioButton {
                        id: edition
                        required property string candidateID
                        required property string label
                        width: ListView.view.width
                        // Places the indicator at the leading edge; the label below draws the text.
                        text: label
                        ButtonGroup.group: editionGroup
                        checked: sheet.controller.selectedID === candidateID
                        onClicked: sheet.controller.selectedID = candidateID
                        // Titles are outside text: shown plain, never as a mnemonic.
                        contentItem: Label {
                            leftPadding: edition.indicator.width + edition.spacing
                            text: edition.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }
            Label {
                objectName: "refetchNote"
                Layout.fillWidth: true
                text: sheet.controller.note
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }

        Item {
            Layout.fillHeight: true
            visible: !results.visible
        }

        RowLayout {
            Layout.fillWidth: true
            BusyIndicator {
                objectName: "refetchApplying"
                running: sheet.controller.isApplying
                visible: running
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "refetchCancel"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            DefaultButton {
                objectName: "refetchApply"
                text: qsTr("Re-fetch")
                enabled: sheet.controller.canApply
                onClicked: sheet.controller.apply()
            }
        }
    }
}
