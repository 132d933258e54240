import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// One smart playlist: its name, the summary of its current matches, "Edit…"
// and the export, and the matching tracks in library order.
Item {
    id: view
    objectName: "smartPlaylistDetail"
    required property WindowState windowState
    property alias smartPlaylistID: detail.smartPlaylistID
    readonly property SmartPlaylistDetailController controller: detail

    SmartPlaylistDetailController {
        id: detail
        library: view.windowState.library
        windowState: view.windowState
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PlaylistDetailHeader {
            Layout.fillWidth: true
            name: detail.name
            summary: detail.ready ? detail.summary : ""
            smart: true
            onEditRequested: detail.edit()
            onExportRequested: exporter.start()
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        PlaylistTrackList {
            id: trackList
            objectName: "smartPlaylistTracks"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: detail.rows
            selectedTrackID: view.windowState.selectedTrackID
            KeptScroll {
                view: trackList
                windowState: view.windowState
                key: "playlists.tracks.y:" + view.smartPlaylistID
            }
            onRowClicked: (row) => detail.selectRow(row)

            ContentUnavailableView {
                objectName: "noMatchingTracks"
                anchors.fill: parent
                visible: detail.ready && detail.rows.count === 0
                title: qsTr("No Matching Tracks")
                symbol: "wand.and.sparkles"
                description: qsTr("Adjust your filters to match tracks in the library.")
            }
        }
    }

    Loader {
        active: detail.editorOpen
        sourceComponent: SmartPlaylistEditorSheet {
            library: view.windowState.library
            recordID: detail.smartPlaylistID
            onDismissed: (editor) => detail.finishEditing(editor)
        }
    }

    PlaylistExportFlow {
        id: exporter
        controller: detail
    }
}
