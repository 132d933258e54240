import QtQuick
import QtQuick.Controls
import QtQml.Models
import Halvorine

// A track row's context menu: "Add to Playlist" with the library's
// playlists (names as stored) and "New Playlist…", then the device items.
Menu {
    id: menu
    objectName: "albumTrackMenu"
    required property AlbumDetailModel album
    property int row: -1
    // Upper-case id strings of the track the menu acts on.
    property var trackIDs: []

    signal newPlaylistRequested(int row)

    // Under the pointer, or below `at` (the row, when the keyboard asked).
    function popupFor(trackRow, trackID, at) {
        row = trackRow
        trackIDs = [trackID]
        if (at)
            popup(at, Theme.padding, at.height)
        else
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
    DeviceMenuItems {
        objectName: "albumTrackDeviceItems"
        menu: menu
        after: 1
        trackIDs: menu.trackIDs
    }
}
