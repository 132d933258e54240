import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The detail column for the selected album: cover, title, artist and year,
// then its tracks. One click highlights a track, a double click opens it.
// The window makes a new view for another album, so the highlight and the
// cover never carry over.
Item {
    id: root
    required property WindowState windowState
    readonly property string title: album.albumTitle
    readonly property AlbumDetailModel model: album

    AlbumDetailModel {
        id: album
        windowState: root.windowState
    }

    ListView {
        id: list
        objectName: "albumTracks"
        anchors.fill: parent
        clip: true
        model: album
        reuseItems: true
        currentIndex: album.highlightedRow
        ScrollBar.vertical: ScrollBar { }

        header: AlbumDetailHeader {
            width: list.width
            album: root.model
        }

        delegate: AlbumDetailTrackRow {
            width: list.width - 2 * Theme.padding
            x: Theme.padding
            highlighted: album.highlightedRow === index
            onClicked: (clickCount) => album.click(index, clickCount)
            onMenuRequested: trackMenu.popupFor(index)
        }
    }

    AlbumDetailTrackMenu {
        id: trackMenu
        album: root.model
        onNewPlaylistRequested: (row) => newPlaylist.openFor(row)
    }

    AlbumDetailNewPlaylistDialog {
        id: newPlaylist
        onCreate: (row, name) => album.addToNewPlaylist(row, name)
    }
}
