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
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sidebar.controller.sidebar
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: false
            ScrollBar.vertical: ScrollBar { }
            Keys.onUpPressed: sidebar.controller.selectNext(-1)
            Keys.onDownPressed: sidebar.controller.selectNext(1)
            KeptScroll {
                view: list
                windowState: sidebar.windowState
                key: "playlists.list.y"
            }

            delegate: PlaylistSidebarRow {
                width: ListView.view.width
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
