import QtQuick
import QtQuick.Controls
import QtQml.Models
import Halvorine

// A track row's context menu: "Add to Playlist" with the library's
// playlists (names as stored) and "New Playlist…".
Menu {
    id: menu
    required property AlbumDetailModel album
    property int row: -1

    signal newPlaylistRequested(int row)

    function popupFor(trackRow) {
        row = trackRow
        popup()
    }

    Menu {
        id: playlistMenu
        objectName: "addToPlaylistMenu"
        title: qsTr("Add to Playlist")

        Instantiator {
            model: menu.album.playlistNames
            delegate: MenuItem {
                required property int index
                required property string modelData
                text: Format.menuText(modelData)
                onTriggered: menu.album.addToPlaylist(menu.row, menu.album.playlistIDs[index])
            }
            onObjectAdded: (index, object) => playlistMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => playlistMenu.removeItem(object)
        }
        MenuSeparator {
            visible: menu.album.playlistNames.length > 0
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            objectName: "newPlaylistItem"
            text: qsTr("New Playlist…")
            onTriggered: menu.newPlaylistRequested(menu.row)
        }
    }
}
