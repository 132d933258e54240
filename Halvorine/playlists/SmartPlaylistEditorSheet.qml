import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The smart-playlist editor, 720 × 540: the name and the decade, genre and
// artist choices on the left, the preview of the matches on the right.
// Closes only when its presenter, told through `dismissed`, ends it:
// Escape is "Cancel", Return is "Save" while saving is allowed.
Sheet {
    id: sheet
    objectName: "smartPlaylistEditor"
    required property Library library
    // The smart playlist to edit; empty for a new one.
    required property string recordID
    readonly property SmartPlaylistEditorController editor: editorController
    signal dismissed(SmartPlaylistEditorController editor)

    width: 720
    preferredHeight: 540
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    topPadding: 0
    bottomPadding: 0

    SmartPlaylistEditorController {
        id: editorController
        library: sheet.library
        onDismissed: sheet.dismissed(editorController)
    }
    Component.onCompleted: {
        editorController.openRecord(recordID)
        open()
    }

    Shortcut {
        sequence: "Escape"
        enabled: sheet.opened
        onActivated: editorController.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened && editorController.canSave
        onActivated: editorController.save()
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                Layout.preferredWidth: 280
                Layout.fillHeight: true
                color: Theme.palette.window

                ScrollView {
                    id: form
                    anchors.fill: parent
                    contentWidth: availableWidth
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                    ColumnLayout {
                        width: form.availableWidth
                        spacing: 0

                        ThemedTextField {
                            objectName: "nameField"
                            Layout.fillWidth: true
                            Layout.margins: 12
                            placeholderText: qsTr("Name")
                            text: editorController.name
                            onTextEdited: editorController.name = text
                            Component.onCompleted: forceActiveFocus()
                        }

                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                        ColumnLayout {
                            objectName: "decadesSection"
                            Layout.fillWidth: true
                            spacing: 6
                            EditorSectionTitle { text: qsTr("Decades") }
                            Label {
                                objectName: "noYears"
                                visible: editorController.optionsReady && editorController.decades.length === 0
                                Layout.leftMargin: 12
                                Layout.rightMargin: 12
                                Layout.bottomMargin: 8
                                text: qsTr("No year data in library")
                                textFormat: Text.PlainText
                                font: Theme.captionFont
                                color: Theme.tertiary
                            }
                            Flow {
                                objectName: "decadePills"
                                visible: editorController.decades.length > 0
                                Layout.fillWidth: true
                                Layout.leftMargin: 12
                                Layout.rightMargin: 12
                                Layout.bottomMargin: 16
                                spacing: 6
                                Repeater {
                                    model: editorController.decades
                                    delegate: PillButton {
                                        required property var modelData
                                        objectName: "pill" + modelData.decade
                                        width: Math.max(64, implicitWidth)
                                        text: modelData.title
                                        selected: modelData.selected
                                        onClicked: editorController.toggleDecade(modelData.decade)
                                    }
                                }
                            }
                        }

                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                        FacetSection {
                            objectName: "genresSection"
                            Layout.fillWidth: true
                            title: qsTr("Genres")
                            emptyText: qsTr("No genres in library")
                            searchPlaceholder: qsTr("Search genres…")
                            options: editorController.genres
                            ready: editorController.optionsReady
                            onToggled: (row) => editorController.toggleGenre(row)
                        }

                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                        FacetSection {
                            objectName: "artistsSection"
                            Layout.fillWidth: true
                            title: qsTr("Artists")
                            emptyText: qsTr("No artists in library")
                            searchPlaceholder: qsTr("Search artists…")
                            options: editorController.artists
                            ready: editorController.optionsReady
                            onToggled: (row) => editorController.toggleArtist(row)
                        }
                    }
                }
            }
            Rectangle { Layout.fillHeight: true; implicitWidth: 1; color: Theme.separator }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 320
                spacing: 0

                BarBackground {
                    Layout.fillWidth: true
                    implicitHeight: summary.implicitHeight + 16
                    Label {
                        id: summary
                        objectName: "previewSummary"
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: editorController.previewReady ? editorController.summary : ""
                        textFormat: Text.PlainText
                        font: Theme.captionFont
                        color: Theme.secondary
                    }
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                PlaylistTrackList {
                    objectName: "previewTracks"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    model: editorController.preview
                    selectable: false

                    ContentUnavailableView {
                        objectName: "previewPlaceholder"
                        anchors.fill: parent
                        visible: editorController.previewReady && editorController.preview.count === 0
                        title: qsTr("No Matching Tracks")
                        symbol: "wand.and.sparkles"
                        description: qsTr("Select filters on the left.")
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: editorController.cancel()
            }
            DefaultButton {
                objectName: "saveButton"
                text: qsTr("Save")
                enabled: editorController.canSave
                onClicked: editorController.save()
            }
        }
    }
}
