import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// One playlist: its name and summary, rename and export, and its tracks,
// which can be removed and dragged into a new order.
Item {
    id: view
    objectName: "playlistDetail"
    required property WindowState windowState
    property alias playlistID: detail.playlistID
    readonly property PlaylistDetailController controller: detail

    PlaylistDetailController {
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
            summary: detail.summary
            onRenameRequested: renameDialog.openWith(detail.name)
            onExportRequested: exporter.start()
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        PlaylistTrackList {
            id: list
            objectName: "playlistTracks"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: detail.rows
            movable: true
            selectedTrackID: view.windowState.selectedTrackID
            KeptScroll {
                view: list
                windowState: view.windowState
                key: "playlists.tracks.y:" + view.playlistID
            }
            onRowClicked: (row) => detail.selectRow(row)
            onMenuRequested: (row, at) => trackMenu.popupFor(row, list.itemAtIndex(row).trackID, at)
            onMoveRequested: (row, toRow) => detail.moveRows([row], toRow)

            ContentUnavailableView {
                objectName: "emptyPlaylist"
                anchors.fill: parent
                visible: detail.isEmpty
                title: qsTr("Empty Playlist")
                symbol: "music.note.list"
                description: qsTr("Right-click any track in Music, or press the Menu key on it, to add it here.")
            }
        }
    }

    Menu {
        id: trackMenu
        objectName: "playlistTrackMenu"
        property int row: -1
        property var trackIDs: []
        function popupFor(r, trackID, at) {
            row = r
            trackIDs = [trackID]
            if (at)
                popup(at, Theme.padding, at.height)
            else
                popup()
        }
        DestructiveMenuItem {
            objectName: "removeFromPlaylistItem"
            text: qsTr("Remove from Playlist")
            onTriggered: detail.removeRow(trackMenu.row)
        }
        DeviceMenuItems {
            menu: trackMenu
            after: 1
            trackIDs: trackMenu.trackIDs
        }
    }

    NameDialog {
        id: renameDialog
        objectName: "renameDialog"
        title: qsTr("Rename Playlist")
        acceptText: qsTr("Rename")
        onAccepted: detail.rename(text)
    }

    PlaylistExportFlow {
        id: exporter
        controller: detail
    }
}
