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

    // The column's title bar: the album's title.
    Pane {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        leftPadding: 12
        rightPadding: 12
        topPadding: 8
        bottomPadding: 8
        Label {
            objectName: "detailTitle"
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            font: Theme.headlineFont
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
        }
    }
    Rectangle {
        id: titleRule
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.separator
    }

    ListView {
        id: list
        objectName: "albumTracks"
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Tracks")
        anchors.top: titleRule.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: album
        reuseItems: true
        currentIndex: album.highlightedRow
        ScrollBar.vertical: ScrollBar { }
        activeFocusOnTab: true
        keyNavigationEnabled: false
        // With no highlighted track yet, the list itself is ringed.
        FocusRing {
            parent: list
            shown: list.activeFocus && album.highlightedRow < 0
        }
        // Keys move the highlight; Return opens the track as a double click.
        Keys.onPressed: (event) => {
            const to = ListKeys.target(event, album.highlightedRow, count, ListKeys.pageRows(list, 28))
            if (to >= 0) {
                album.click(to, 1)
                positionViewAtIndex(to, ListView.Contain)
            } else if (ListKeys.isActivate(event) && album.highlightedRow >= 0) {
                album.click(album.highlightedRow, 2)
            } else if (ListKeys.isMenu(event) && currentItem) {
                positionViewAtIndex(currentIndex, ListView.Contain)
                trackMenu.popupFor(currentIndex, currentItem.trackID, currentItem)
            } else {
                return
            }
            event.accepted = true
        }

        header: AlbumDetailHeader {
            width: list.width
            album: root.model
        }

        delegate: AlbumDetailTrackRow {
            id: trackRow
            width: list.width - 2 * Theme.padding
            x: Theme.padding
            highlighted: album.highlightedRow === index
            onClicked: (clickCount) => {
                list.forceActiveFocus()
                album.click(index, clickCount)
            }
            onMenuRequested: trackMenu.popupFor(index, trackID, null)
            FocusRing {
                shown: list.activeFocus && trackRow.ListView.isCurrentItem
                onFill: trackRow.highlighted
            }
        }
    }

    AlbumDetailTrackMenu {
        id: trackMenu
        album: root.model
        onNewPlaylistRequested: (row) => newPlaylist.openFor(row)
    }

    AlbumDetailNewPlaylistDialog {
        id: newPlaylist
        objectName: "albumNewPlaylistDialog"
        onCreate: (row, name) => album.addToNewPlaylist(row, name)
    }
}
