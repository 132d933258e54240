import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The playlists screen: the sidebar of playlists and smart playlists, and the
// detail of the one selected. Every change goes through the controller.
SplitView {
    id: screen
    objectName: "playlistsView"
    required property WindowState windowState
    readonly property PlaylistsController controller: playlists
    orientation: Qt.Horizontal

    PlaylistsController {
        id: playlists
        library: screen.windowState.library
    }

    PlaylistSidebar {
        SplitView.minimumWidth: 180
        SplitView.preferredWidth: 220
        SplitView.maximumWidth: 280
        controller: playlists
    }

    KeyedLoader {
        id: detail
        objectName: "playlistDetailPane"
        SplitView.fillWidth: true
        key: playlists.detail + ":" + playlists.selectedID
        sourceComponent: {
            switch (playlists.detail) {
            case PlaylistsController.Playlist: return playlistDetail
            case PlaylistsController.SmartPlaylist: return smartPlaylistDetail
            default: return placeholder
            }
        }
    }

    Component {
        id: playlistDetail
        PlaylistDetailView {
            windowState: screen.windowState
            playlistID: playlists.selectedID
        }
    }
    Component {
        id: smartPlaylistDetail
        SmartPlaylistDetailView {
            windowState: screen.windowState
            smartPlaylistID: playlists.selectedID
        }
    }
    Component {
        id: placeholder
        ContentUnavailableView {
            objectName: "noPlaylistSelected"
            title: qsTr("No Playlist Selected")
            symbol: "music.note.list"
            description: qsTr("Choose a playlist from the left.")
        }
    }

    // The editor for a new smart playlist or a row's "Edit…".
    Loader {
        objectName: "editorLoader"
        active: playlists.editorOpen
        sourceComponent: SmartPlaylistEditorSheet {
            library: screen.windowState.library
            recordID: playlists.editorRecordID
            onDismissed: (editor) => playlists.finishEditing(editor)
        }
    }
}
