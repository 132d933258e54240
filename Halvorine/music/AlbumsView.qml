import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The albums grid: one tile per album of the tracks shown, sorted by artist
// or album. The sort is the screen's model's, so it stays while the person
// switches modes and screens.
Item {
    id: grid
    objectName: "albumsView"
    required property AlbumGroupModel model
    property Library library
    property WindowState windowState
    // The album the re-fetch sheet is open for, and the sheet's last result.
    property var refetchTarget: null
    property string refetchStatus

    // A screenful at least, should the window be larger than the model's guess.
    Binding {
        target: grid.model
        property: "firstPassRows"
        value: Math.max(200, tiles.columns * (tiles.pageRows + 2))
    }

    function showRefetchResult(message) {
        refetchStatus = message
        refetchTimer.restart()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            spacing: 8
            Label {
                text: qsTr("Sort by")
                textFormat: Text.PlainText
                font: Theme.calloutFont
                color: Theme.secondary
            }
            SegmentedPicker {
                objectName: "albumSortPicker"
                labels: [qsTr("Artist"), qsTr("Album")]
                index: grid.model.sortOption === AlbumGroupModel.Album ? 1 : 0
                onPicked: (index) => grid.model.sortOption = index === 1 ? AlbumGroupModel.Album
                                                                         : AlbumGroupModel.Artist
                Accessible.name: qsTr("Sort by")
            }
            Item { Layout.fillWidth: true }
        }

        GridView {
            id: tiles
            objectName: "albumsGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: grid.model
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            leftMargin: 20
            rightMargin: 20
            topMargin: 20
            bottomMargin: 20
            // As many columns of at least 160 (20 apart) as fit, each at most 180.
            readonly property int columns: Math.max(1, Math.floor((width - 40 + 20) / 180))
            cellWidth: Math.min(200, (width - 40) / columns)
            cellHeight: 160 + 6 + 40 + 24
            readonly property int pageRows: Math.max(1, Math.floor(height / cellHeight))
            KeptScroll {
                view: tiles
                windowState: grid.windowState
                key: "music.albums.y"
                ready: grid.model.source !== null && grid.model.source.ready
            }

            // Nothing is made ahead of the viewport: a tile half-made when
            // the rows change leaves Qt waiting for it, and the cells after
            // it stay empty.
            cacheBuffer: 0

            // The keyboard's tile. Not the view's current item: Qt leaves
            // that where it stood when the rows change, over another tile.
            property int cursorIndex: -1
            // Taken once the list is made: focus given while it is made
            // is told to a screen reader before its role and name are set.
            Component.onCompleted: {
                currentIndex = -1
                focus = true
            }
            // Tabbed to, the keyboard starts on the chosen album, or the first.
            onActiveFocusChanged: {
                if (!activeFocus || cursorIndex >= 0 || count === 0)
                    return
                let start = 0
                for (let i = 0; i < count; ++i) {
                    const item = itemAtIndex(i)
                    if (item && item.chosen) {
                        start = i
                        break
                    }
                }
                cursorIndex = start
                positionViewAtIndex(start, GridView.Contain)
            }
            activeFocusOnTab: true
            keyNavigationEnabled: false
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Albums")
            function moveTo(to) {
                if (count === 0)
                    return
                cursorIndex = Math.max(0, Math.min(count - 1, to))
                positionViewAtIndex(cursorIndex, GridView.Contain)
            }
            // The cursor stays on its album as rows come and go.
            Connections {
                target: grid.model
                enabled: tiles.cursorIndex >= 0
                function onRowsInserted(parent, first, last) {
                    if (tiles.cursorIndex >= first)
                        tiles.cursorIndex += last - first + 1
                }
                function onRowsRemoved(parent, first, last) {
                    if (tiles.cursorIndex > last)
                        tiles.cursorIndex -= last - first + 1
                    else if (tiles.cursorIndex >= first)
                        tiles.cursorIndex = -1
                }
                function onModelReset() { tiles.cursorIndex = -1 }
            }
            // Arrows move the highlight, Home/End/Page too; Return opens the
            // album, the Menu key or Shift+F10 opens its menu.
            Keys.onPressed: (event) => {
                if (ListKeys.isMenu(event)) {
                    if (cursorIndex >= 0) {
                        positionViewAtIndex(cursorIndex, GridView.Contain)
                        const item = itemAtIndex(cursorIndex)
                        if (item)
                            grid.openTileMenu(cursorIndex, item.groupID, item)
                    }
                    event.accepted = true
                    return
                }
                if (cursorIndex < 0 && count > 0 && (event.key === Qt.Key_Down || event.key === Qt.Key_Right
                                                     || event.key === Qt.Key_Up || event.key === Qt.Key_Left)) {
                    moveTo(0)
                    event.accepted = true
                    return
                }
                const from = Math.max(cursorIndex, 0)
                switch (event.key) {
                case Qt.Key_Left: moveTo(from - 1); break
                case Qt.Key_Right: moveTo(from + 1); break
                case Qt.Key_Up:
                    if (from - columns >= 0)
                        moveTo(from - columns)
                    break
                case Qt.Key_Down:
                    if (from + columns < count)
                        moveTo(from + columns)
                    break
                case Qt.Key_Home: moveTo(0); break
                case Qt.Key_End: moveTo(count - 1); break
                case Qt.Key_PageUp: moveTo(from - pageRows * columns); break
                case Qt.Key_PageDown: moveTo(from + pageRows * columns); break
                case Qt.Key_Return:
                case Qt.Key_Enter:
                    if (cursorIndex >= 0)
                        grid.model.activate(cursorIndex)
                    break
                default:
                    return
                }
                event.accepted = true
            }

            delegate: Item {
                id: cell
                required property int index
                required property string album
                required property string artist
                required property string artworkSource
                required property string groupID
                width: GridView.view.cellWidth
                height: GridView.view.cellHeight
                // The keyboard's tile holds the focus inside the grid, so a
                // screen reader says each album the arrows reach.
                focus: cell.index === tiles.cursorIndex
                Accessible.role: Accessible.ListItem
                Accessible.name: (cell.album.length > 0 ? cell.album : qsTr("Unknown Album")) + ", "
                                 + (cell.artist.length > 0 ? cell.artist : qsTr("Unknown Artist"))
                Accessible.selected: cell.chosen
                Accessible.focusable: true

                AlbumTile {
                    anchors.horizontalCenter: parent.horizontalCenter
                    album: cell.album
                    artist: cell.artist
                    artworkSource: cell.artworkSource
                }
                // The album the detail shows, marked whether or not the grid
                // has the keyboard (as when Music is opened again); the
                // keyboard's place outlined.
                readonly property bool chosen: grid.windowState !== null
                                               && grid.windowState.selectedAlbumID === cell.groupID
                Rectangle {
                    objectName: "tileMark"
                    z: -1
                    anchors.fill: parent
                    radius: 8
                    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
                    border.width: 1
                    border.color: Theme.accent
                    visible: cell.chosen
                }
                FocusRing {
                    objectName: "tileFocus"
                    radius: 8
                    border.width: 3
                    shown: tiles.activeFocus && cell.index === tiles.cursorIndex
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: (mouse) => {
                        if (mouse.button === Qt.RightButton) {
                            grid.openTileMenu(cell.index, cell.groupID)
                        } else {
                            tiles.forceActiveFocus()
                            tiles.cursorIndex = cell.index
                            grid.model.activate(cell.index)
                        }
                    }
                }
            }
        }
    }

    // Under the pointer, or over `at` (the tile, when the keyboard asked).
    function openTileMenu(row, groupID, at) {
        tileMenuLoader.active = true
        const menu = tileMenuLoader.item
        menu.row = row
        menu.groupID = groupID
        menu.trackIDs = grid.model.trackIDs(row)
        if (at)
            menu.popup(at, at.width / 4, at.height / 2)
        else
            menu.popup()
    }
    // Made at the first right-click, then kept: the window's first frame
    // does not wait for it.
    Loader {
        id: tileMenuLoader
        active: false
        sourceComponent: Menu {
            id: tileMenu
            objectName: "albumContextMenu"
            property int row: -1
            property string groupID
            property var trackIDs: []
            MenuItem {
                objectName: "refetchItem"
                text: qsTr("Re-fetch Album Info…")
                onTriggered: grid.refetchTarget = grid.model.groupAt(tileMenu.row)
            }
            DeviceMenuItems {
                objectName: "tileDeviceItems"
                menu: tileMenu
                after: 1
                trackIDs: tileMenu.trackIDs
            }
        }
    }

    // Owned by the grid, so a re-fetch outlives its sheet and still reports.
    AlbumRefetchController {
        id: refetcher
        library: grid.library
        onFinished: (message) => grid.showRefetchResult(message)
    }
    // By file: made only when asked for, and a start does not load it.
    Loader {
        objectName: "refetchSheetLoader"
        active: grid.refetchTarget !== null
        onActiveChanged: {
            if (active)
                setSource("AlbumRefetchSheet.qml", { controller: refetcher, group: grid.refetchTarget })
            else
                source = ""
        }
        onLoaded: {
            item.closed.connect(() => grid.refetchTarget = null)
            item.open()
        }
    }

    StatusToast {
        objectName: "refetchToast"
        text: grid.refetchStatus
    }
    Timer {
        id: refetchTimer
        interval: 2500
        onTriggered: grid.refetchStatus = ""
    }
}
