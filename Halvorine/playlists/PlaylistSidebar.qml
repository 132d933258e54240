import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The playlists screen's sidebar: the header with the plus menu, then the
// list with its section headers, or "No playlists yet" over it.
Pane {
    id: sidebar
    required property PlaylistsController controller
    property WindowState windowState
    // Return on a playlist: its tracks take the keyboard.
    signal openRequested()
    padding: 0
    background: Rectangle { color: Theme.palette.base }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        BarBackground {
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 16
            RowLayout {
                id: headerRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                Label {
                    text: qsTr("Playlists")
                    textFormat: Text.PlainText
                    font: Theme.headlineFont
                }
                Item { Layout.fillWidth: true }
                ToolButton {
                    id: plusButton
                    objectName: "playlistsPlusButton"
                    text: qsTr("New Playlist or Smart Playlist")
                    display: AbstractButton.IconOnly
                    flat: true
                    icon.source: "image://icon/" + Icons.name("plus")
                    icon.width: 16
                    icon.height: 16
                    padding: 2
                    onClicked: plusMenu.popup(plusButton, 0, plusButton.height)
                    Menu {
                        id: plusMenu
                        objectName: "playlistsPlusMenu"
                        MenuItem {
                            objectName: "newPlaylistItem"
                            text: qsTr("New Playlist")
                            onTriggered: newPlaylist.openWith("")
                        }
                        MenuItem {
                            objectName: "newSmartPlaylistItem"
                            text: qsTr("New Smart Playlist")
                            onTriggered: sidebar.controller.newSmartPlaylist()
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ListView {
            id: list
            objectName: "playlistsList"
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Playlists")
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sidebar.controller.sidebar
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: false
            activeFocusOnTab: true
            // The selected playlist is the view's current row, which holds the
            // list's focus: a screen reader says each row the keys reach.
            currentIndex: sidebar.controller.selectedID.length > 0 && count >= 0 ? sidebar.controller.selectedRow() : -1
            highlightFollowsCurrentItem: false
            // With no current row yet, the list itself is ringed.
            FocusRing {
                parent: list
                shown: list.activeFocus && sidebar.controller.selectedID.length === 0
            }
            ScrollBar.vertical: ScrollBar { }
            // The selected playlist is the current row; Return goes on to
            // its tracks.
            Keys.onPressed: (event) => {
                const at = sidebar.controller.selectedRow()
                switch (event.key) {
                case Qt.Key_Up: sidebar.controller.selectNext(-1); break
                case Qt.Key_Down: sidebar.controller.selectNext(1); break
                case Qt.Key_Home: sidebar.controller.selectNext(-list.count); break
                case Qt.Key_End: sidebar.controller.selectNext(list.count); break
                case Qt.Key_PageUp: sidebar.controller.selectNext(-ListKeys.pageRows(list, 40)); break
                case Qt.Key_PageDown: sidebar.controller.selectNext(ListKeys.pageRows(list, 40)); break
                default:
                    if (ListKeys.isActivate(event) && at >= 0) {
                        sidebar.openRequested()
                    } else if (ListKeys.isMenu(event) && at >= 0) {
                        list.positionViewAtIndex(at, ListView.Contain)
                        const row = list.itemAtIndex(at)
                        rowMenu.popupFor(row.kind, row.recordID, row)
                    } else {
                        return
                    }
                }
                event.accepted = true
                const now = sidebar.controller.selectedRow()
                if (now >= 0)
                    list.positionViewAtIndex(now, ListView.Contain)
            }
            KeptScroll {
                view: list
                windowState: sidebar.windowState
                key: "playlists.list.y"
            }

            delegate: PlaylistSidebarRow {
                width: ListView.view.width
                keyboardCurrent: list.activeFocus && selected
                onClicked: {
                    list.forceActiveFocus()
                    sidebar.controller.selectRow(index)
                }
                onMenuRequested: rowMenu.popupFor(kind, recordID)
            }

            Label {
                objectName: "noPlaylistsYet"
                anchors.centerIn: parent
                visible: sidebar.controller.sidebar.isEmpty
                text: qsTr("No playlists yet")
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.tertiary
            }
        }
    }

    PlaylistRowMenu {
        id: rowMenu
        controller: sidebar.controller
    }

    NameDialog {
        id: newPlaylist
        objectName: "newPlaylistDialog"
        title: qsTr("New Playlist")
        acceptText: qsTr("Create")
        onAccepted: sidebar.controller.createPlaylist(text)
    }
}
