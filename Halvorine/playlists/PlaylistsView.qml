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

    // The list keeps the width it was dragged to, at the next start too, and
    // gives way to the detail pane's least width in a narrow window.
    property real wantedListWidth: {
        const stored = App.settings.columnWidths("playlists.list")
        return stored.length === 1 ? stored[0] : 220
    }
    function fitList() {
        playlistList.SplitView.preferredWidth = Math.max(180, Math.min(wantedListWidth, 280, width - 2 - 280))
    }
    onWidthChanged: fitList()
    function childNamed(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = childNamed(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
    Component.onCompleted: {
        fitList()
        // The row chosen when the person last left the screen in this window.
        const kept = windowState.kept("playlists.selection")
        if (kept !== undefined)
            playlists.select(kept[0], kept[1])
    }
    onResizingChanged: {
        if (resizing)
            return
        wantedListWidth = playlistList.width
        App.settings.setColumnWidths("playlists.list", [wantedListWidth])
    }

    PlaylistsController {
        id: playlists
        library: screen.windowState.library
        onSelectionChanged: screen.windowState.keep("playlists.selection", [selectionKind, selectedID])
    }

    // The two panes' least widths add up to the content column's least
    // width on this screen (Theme.columnPlans), so neither spills over.
    PlaylistSidebar {
        id: playlistList
        SplitView.minimumWidth: 180
        SplitView.maximumWidth: 280
        controller: playlists
        windowState: screen.windowState
        onOpenRequested: {
            const tracks = detail.item ? (findTracks(detail.item)) : null
            if (tracks)
                tracks.forceActiveFocus(Qt.TabFocusReason)
        }
        function findTracks(item) {
            for (const name of ["playlistTracks", "smartPlaylistTracks"]) {
                const found = screen.childNamed(item, name)
                if (found)
                    return found
            }
            return null
        }
    }

    KeyedLoader {
        id: detail
        objectName: "playlistDetailPane"
        SplitView.fillWidth: true
        SplitView.minimumWidth: 280
        clip: true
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
