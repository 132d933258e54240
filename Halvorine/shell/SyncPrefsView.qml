import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

ScrollView {
    id: pane
    objectName: "syncPane"
    contentWidth: availableWidth

    ColumnLayout {
        width: pane.availableWidth - 2 * Theme.padding
        x: Theme.padding
        spacing: Theme.padding

        Item { Layout.preferredHeight: 2 }

        FormSection {
            GridLayout {
                Layout.fillWidth: true
                columns: 2
                Label { id: folderStructureLabel; text: qsTr("Folder structure"); textFormat: Text.PlainText }
                ChoicePicker {
                    objectName: "folderStructurePicker"
                    label: folderStructureLabel.text
                    Layout.fillWidth: true
                    choices: [
                        { value: "artistAlbumTrack", text: qsTr("Artist / Album / Track") },
                        { value: "mirrorLibrary", text: qsTr("Mirror Library") },
                        { value: "flat", text: qsTr("Flat (all files in root)") }
                    ]
                    value: App.settings.defaultFolderStructure
                    onChosen: (value) => App.settings.defaultFolderStructure = value
                }
            }
            ThemedSwitch {
                objectName: "syncPlaylistsSwitch"
                text: qsTr("Sync playlists")
                checked: App.settings.defaultSyncPlaylists
                onToggled: App.settings.defaultSyncPlaylists = checked
            }
            ThemedSwitch {
                objectName: "syncPodcastsSwitch"
                text: qsTr("Sync podcasts")
                checked: App.settings.defaultSyncPodcasts
                onToggled: App.settings.defaultSyncPodcasts = checked
            }
        }

        Item { Layout.preferredHeight: 2 }
    }
}
