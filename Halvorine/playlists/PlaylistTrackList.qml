import QtQuick
import QtQuick.Controls
import Halvorine

// The numbered track list of a playlist, a smart playlist or the editor's
// preview. A click selects the row's track; with `movable` a row can be
// dragged to a new place, reported once on release.
ListView {
    id: list
    property string selectedTrackID
    property bool movable: false
    property bool selectable: true
    // The row under a drag, and where it would land (a row index, or the count).
    property int dragRow: -1
    property int dropIndex: -1

    signal rowClicked(int row)
    // `at`: the row's item when the keyboard asked, so the menu opens there;
    // null for a click, which opens it under the pointer.
    signal menuRequested(int row, Item at)
    signal moveRequested(int row, int toRow)

    clip: true
    reuseItems: true
    boundsBehavior: Flickable.StopAtBounds
    topMargin: 6
    bottomMargin: 6
    ScrollBar.vertical: ScrollBar { }
    activeFocusOnTab: selectable
    keyNavigationEnabled: false
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Tracks")
    highlightFollowsCurrentItem: false
    // With no current row yet, the list itself is ringed.
    FocusRing {
        parent: list
        shown: list.activeFocus && list.currentIndex < 0
    }

    function dropIndexAt(y) {
        const contentY = y + list.contentY
        // Rows are inset from the list's edges: ask in their middle.
        const at = list.indexAt(list.width / 2, contentY)
        if (at < 0)
            return contentY < list.originY + list.topMargin ? 0 : list.count
        const item = list.itemAtIndex(at)
        return contentY - item.y > item.height / 2 ? at + 1 : at
    }

    delegate: PlaylistTrackRow {
        id: row
        required property int index
        required property string trackID
        width: ListView.view.width - 2 * Theme.padding
        x: Theme.padding
        position: index + 1
        highlighted: list.selectable && trackID === list.selectedTrackID
        opacity: list.dragRow === index ? 0.5 : 1
        FocusRing {
            shown: list.activeFocus && row.ListView.isCurrentItem
            onFill: row.highlighted
        }

        MouseArea {
            id: mouse
            anchors.fill: parent
            enabled: list.selectable
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            property real pressY: 0
            preventStealing: list.movable
            onPressed: (event) => {
                pressY = event.y
                list.currentIndex = row.index
                if (event.button === Qt.LeftButton)
                    list.rowClicked(row.index)
            }
            onPositionChanged: (event) => {
                if (!list.movable || !(event.buttons & Qt.LeftButton))
                    return
                if (list.dragRow < 0 && Math.abs(event.y - pressY) > 6)
                    list.dragRow = row.index
                if (list.dragRow >= 0) {
                    const p = mapToItem(list, event.x, event.y)
                    list.dropIndex = list.dropIndexAt(p.y)
                }
            }
            onReleased: (event) => {
                if (list.dragRow >= 0) {
                    const from = list.dragRow
                    const to = list.dropIndex
                    list.dragRow = -1
                    list.dropIndex = -1
                    if (to >= 0 && to !== from && to !== from + 1)
                        list.moveRequested(from, to)
                }
            }
            onClicked: (event) => {
                if (event.button === Qt.RightButton)
                    list.menuRequested(row.index, null)
            }
        }
    }

    // Where a dragged row would land.
    Rectangle {
        objectName: "dropIndicator"
        visible: list.dragRow >= 0 && list.dropIndex >= 0
        parent: list.contentItem
        x: Theme.padding
        width: list.width - 2 * Theme.padding
        height: 2
        color: Theme.accent
        y: {
            if (!visible)
                return 0
            if (list.dropIndex < list.count) {
                const item = list.itemAtIndex(list.dropIndex)
                return item ? item.y - 1 : 0
            }
            const last = list.itemAtIndex(list.count - 1)
            return last ? last.y + last.height - 1 : 0
        }
    }

    // The current row starts at the selected track; with none, before the
    // first row, so Down goes to the first.
    function selectedRow() {
        for (let i = 0; i < count; ++i) {
            const item = itemAtIndex(i)
            if (item && item.trackID === selectedTrackID)
                return i
        }
        return -1
    }
    onActiveFocusChanged: if (activeFocus && selectable) currentIndex = selectedRow()
    Keys.onPressed: (event) => {
        if (!selectable)
            return
        const to = ListKeys.target(event, currentIndex, count, ListKeys.pageRows(list, 40))
        if (to >= 0) {
            currentIndex = to
            positionViewAtIndex(to, ListView.Contain)
            rowClicked(to)
        } else if (ListKeys.isActivate(event) && currentIndex >= 0) {
            rowClicked(currentIndex)
        } else if (ListKeys.isMenu(event) && currentIndex >= 0) {
            positionViewAtIndex(currentIndex, ListView.Contain)
            menuRequested(currentIndex, itemAtIndex(currentIndex))
        } else {
            return
        }
        event.accepted = true
    }
}
