import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The songs table: seven columns, sortable by "#", Title, Artist and Album;
// the topmost selected row is the window's selected track; a context menu
// adds the chosen tracks to a playlist.
Item {
    id: table
    objectName: "songsView"
    required property TrackTableModel model
    property WindowState windowState
    // A table made for a screen that came back keeps the rows it highlights.
    property bool keepsSelection: false

    // Title, artist and album share the width the fixed columns leave, in
    // these proportions; dragging a divider moves them. The window keeps them.
    property var columnShares: [1, 1, 1]
    signal columnSharesEdited(var shares)

    readonly property int numberWidth: model.multiDisc ? 42 : 28
    readonly property int gap: 8
    // The least a column shrinks to, by a drag or a narrow window: a short
    // name still reads. The music column's least width leaves room for it.
    readonly property int leastColumn: 60
    readonly property real sharedWidth: Math.max(3 * leastColumn,
                                                 width - 2 * gap - numberWidth - 50 - 65 - 55 - 6 * gap)
    readonly property var columnWidths: layOut(sharedWidth, columnShares)
    readonly property real titleWidth: columnWidths[0]
    readonly property real artistWidth: columnWidths[1]
    readonly property real albumWidth: columnWidths[2]
    // The row the keys move from: the last clicked or moved to.
    property int cursorRow: -1
    readonly property int pageRows: Math.max(1, Math.floor(list.height / 24) - 1)
    // The tracks the open context menu and the "New Playlist" alert act on,
    // held by the model: a menu over every row never lists them here.
    readonly property TrackTargets menuTargets: model.menuTargets
    TrackTargets { id: pendingTargets }

    Component.onCompleted: if (!keepsSelection) model.forgetSelection()

    // The shares as widths; a column whose share would leave it under the
    // least width gets the least, and the others share the rest.
    function layOut(shared, shares) {
        const widths = [0, 0, 0]
        const pinned = [false, false, false]
        for (let pass = 0; pass < 3; ++pass) {
            let free = shared
            let freeShares = 0
            for (let i = 0; i < 3; ++i) {
                if (pinned[i])
                    free -= leastColumn
                else
                    freeShares += Math.max(0, shares[i])
            }
            let pinnedMore = false
            for (let i = 0; i < 3; ++i) {
                if (pinned[i])
                    continue
                widths[i] = freeShares > 0 ? free * Math.max(0, shares[i]) / freeShares : free / 3
                if (widths[i] < leastColumn) {
                    pinned[i] = true
                    pinnedMore = true
                }
            }
            if (!pinnedMore)
                break
        }
        for (let i = 0; i < 3; ++i) {
            if (pinned[i])
                widths[i] = leastColumn
        }
        return widths
    }

    // Under the pointer, or below `at` (the row, when the keyboard asked).
    function openMenu(row, at) {
        if (model.takeMenuTargets(row) === 0)
            return false
        playlistItems.model = model.playlistChoices()
        if (at)
            contextMenu.popup(at, table.gap + table.numberWidth, at.height)
        else
            contextMenu.popup()
        return true
    }
    // The divider after column `column` (0 title, 1 artist) dragged `delta`
    // pixels from where it was pressed, when the columns were `from` wide:
    // the columns on the side it moves to give way one after another, each
    // down to its least width, and then the divider stops.
    function dragDivider(column, delta, from) {
        const widths = from.slice()
        let moved = 0
        const side = delta > 0 ? [column + 1, 2, 1] : [column, 0, -1]
        for (let i = side[0]; delta > 0 ? i <= side[1] : i >= side[1]; i += side[2]) {
            const give = Math.max(0, Math.min(Math.abs(delta) - moved, widths[i] - leastColumn))
            widths[i] -= give
            moved += give
        }
        widths[delta > 0 ? column : column + 1] += moved
        columnSharesEdited(widths.map(w => w / sharedWidth))
    }
    function moveCursor(to, modifiers) {
        if (list.count === 0)
            return
        const row = Math.max(0, Math.min(list.count - 1, to))
        model.clickRow(row, modifiers & Qt.ShiftModifier)
        cursorRow = row
        list.positionViewAtIndex(row, ListView.Contain)
    }
    function handleKey(event) {
        const from = Math.min(cursorRow, list.count - 1)
        switch (event.key) {
        case Qt.Key_Up: moveCursor(from < 0 ? 0 : from - 1, event.modifiers); break
        case Qt.Key_Down: moveCursor(from + 1, event.modifiers); break
        case Qt.Key_Home: moveCursor(0, event.modifiers); break
        case Qt.Key_End: moveCursor(list.count - 1, event.modifiers); break
        case Qt.Key_PageUp: moveCursor(from - pageRows, event.modifiers); break
        case Qt.Key_PageDown: moveCursor(Math.max(from, 0) + pageRows, event.modifiers); break
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (from >= 0)
                moveCursor(from, 0)
            break
        default:
            if (!ListKeys.isMenu(event))
                return
            if (from >= 0) {
                list.positionViewAtIndex(from, ListView.Contain)
                openMenu(from, list.itemAtIndex(from))
            }
        }
        event.accepted = true
    }
    function startNewPlaylist() {
        pendingTargets.assign(menuTargets)
        newPlaylistName.text = ""
        newPlaylistDialog.open()
    }

    component HeaderCell: ItemDelegate {
        property int column: -1
        readonly property bool sortable: column >= 0
        readonly property bool sorted: sortable && table.model.sortColumn === column
        topPadding: 4
        bottomPadding: 4
        leftPadding: 0
        rightPadding: 0
        hoverEnabled: sortable
        enabled: true
        contentItem: Row {
            spacing: 4
            Label {
                text: parent.parent.text
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
                font.pointSize: Theme.captionFont.pointSize
                color: Theme.secondary
                elide: Text.ElideRight
                width: Math.min(implicitWidth, parent.parent.width - 12)
            }
            Label {
                visible: parent.parent.sorted
                text: table.model.sortAscending ? "▲" : "▼"
                font.pointSize: Theme.captionFont.pointSize * 0.8
                color: Theme.secondary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        background: null
        onClicked: if (sortable) table.model.sortBy(column)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight
            clip: true

            Row {
                id: header
                objectName: "songsHeader"
                leftPadding: table.gap
                spacing: table.gap
                HeaderCell { objectName: "headerNumber"; text: "#"; column: TrackTableModel.Number; width: table.numberWidth }
                HeaderCell { objectName: "headerTitle"; text: qsTr("Title"); column: TrackTableModel.Title; width: table.titleWidth }
                HeaderCell { objectName: "headerArtist"; text: qsTr("Artist"); column: TrackTableModel.Artist; width: table.artistWidth }
                HeaderCell { objectName: "headerAlbum"; text: qsTr("Album"); column: TrackTableModel.Album; width: table.albumWidth }
                HeaderCell { text: qsTr("Year"); width: 50 }
                HeaderCell { text: qsTr("Duration"); width: 65 }
                HeaderCell { text: qsTr("Format"); width: 55 }
            }

            // The dividers after Title and Artist; each drags the border
            // between its column and the next.
            Repeater {
                model: 2
                delegate: MouseArea {
                    id: divider
                    required property int index
                    objectName: "columnDivider" + index
                    x: table.gap + table.numberWidth + table.gap + table.titleWidth
                       + (index === 1 ? table.gap + table.artistWidth : 0) + table.gap / 2 - width / 2
                    width: 9
                    height: header.height
                    cursorShape: Qt.SplitHCursor
                    preventStealing: true
                    property real pressX: 0
                    property var pressWidths: []
                    onPressed: (mouse) => {
                        pressX = mapToItem(header, mouse.x, 0).x
                        pressWidths = table.columnWidths.slice()
                    }
                    onPositionChanged: (mouse) => {
                        table.dragDivider(index, mapToItem(header, mouse.x, 0).x - pressX, pressWidths)
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 1
                        height: parent.height - 8
                        color: Theme.separator
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ListView {
            id: list
            objectName: "songsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: table.model
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            // Taken once the list is made: focus given while it is made
            // is told to a screen reader before its role and name are set.
            Component.onCompleted: focus = true
            activeFocusOnTab: true
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Songs")
            Keys.onPressed: (event) => table.handleKey(event)
            // With no current row yet, the list itself is ringed.
            FocusRing {
                parent: list
                radius: 0
                shown: list.activeFocus && table.cursorRow < 0
            }
            KeptScroll {
                view: list
                windowState: table.windowState
                key: "music.songs.y"
                ready: table.model.ready
            }

            delegate: Rectangle {
                id: row
                required property int index
                required property string trackID
                required property string number
                required property string title
                required property string artist
                required property string album
                required property string year
                required property string duration
                required property string format
                required property bool selected

                width: ListView.view.width
                height: 24
                // The keyboard's row holds the focus inside the list, so a
                // screen reader reads each row the keys reach.
                focus: row.index === table.cursorRow
                Accessible.role: Accessible.ListItem
                Accessible.name: [row.title, row.artist, row.album, row.duration].filter(part => part.length > 0)
                                 .join(", ")
                Accessible.selected: row.selected
                Accessible.focusable: true
                color: selected ? Theme.accent
                                : (index % 2 === 1 ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.035)
                                                   : "transparent")
                FocusRing {
                    radius: 0
                    shown: list.activeFocus && row.index === table.cursorRow
                    onFill: row.selected
                }
                readonly property color primaryText: selected ? Theme.palette.highlightedText : Theme.text
                readonly property color secondaryText: selected ? Theme.palette.highlightedText : Theme.secondary

                Row {
                    anchors.fill: parent
                    leftPadding: table.gap
                    spacing: table.gap
                    Label { width: table.numberWidth; height: parent.height; text: row.number; color: row.secondaryText
                            textFormat: Text.PlainText; verticalAlignment: Text.AlignVCenter }
                    Label { width: table.titleWidth; height: parent.height; text: row.title; color: row.primaryText
                            textFormat: Text.PlainText; verticalAlignment: Text.AlignVCenter; elide: Text.ElideRight }
                    Label { width: table.artistWidth; height: parent.height; text: row.artist; color: row.primaryText
                            textFormat: Text.PlainText; verticalAlignment: Text.AlignVCenter; elide: Text.ElideRight }
                    Label { width: table.albumWidth; height: parent.height; text: row.album; color: row.primaryText
                            textFormat: Text.PlainText; verticalAlignment: Text.AlignVCenter; elide: Text.ElideRight }
                    Label { width: 50; height: parent.height; text: row.year; color: row.secondaryText
                            textFormat: Text.PlainText; verticalAlignment: Text.AlignVCenter }
                    Label { width: 65; height: parent.height; text: row.duration; color: row.secondaryText
                            textFormat: Text.PlainText; verticalAlignment: Text.AlignVCenter }
                    Label { width: 55; height: parent.height; text: row.format; color: row.secondaryText
                            textFormat: Text.PlainText; verticalAlignment: Text.AlignVCenter }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: (mouse) => {
                        list.forceActiveFocus()
                        table.cursorRow = row.index
                        table.model.clickRow(row.index, mouse.modifiers)
                    }
                }
            }

            // Right clicks anywhere over the list, below the last row too
            // (no row: no menu); left clicks pass on to the rows.
            MouseArea {
                parent: list
                anchors.fill: parent
                z: 1
                acceptedButtons: Qt.RightButton
                onClicked: (mouse) => {
                    const at = mapToItem(list.contentItem, mouse.x, mouse.y)
                    table.openMenu(list.indexAt(at.x, at.y))
                }
            }
        }
    }

    Menu {
        id: contextMenu
        objectName: "songsContextMenu"
        Menu {
            id: addToPlaylist
            objectName: "addToPlaylistMenu"
            title: qsTr("Add to Playlist")
            Instantiator {
                id: playlistItems
                model: []
                delegate: MenuItem {
                    required property var modelData
                    text: Format.menuText(modelData.name)
                    onTriggered: table.model.addToPlaylist(table.menuTargets, modelData.id)
                }
                onObjectAdded: (index, object) => addToPlaylist.insertItem(index, object)
                onObjectRemoved: (index, object) => addToPlaylist.removeItem(object)
            }
            MenuSeparator { visible: playlistItems.count > 0; height: visible ? implicitHeight : 0 }
            MenuItem {
                objectName: "newPlaylistItem"
                text: qsTr("New Playlist…")
                onTriggered: table.startNewPlaylist()
            }
        }
        DeviceMenuItems {
            objectName: "songsDeviceItems"
            menu: contextMenu
            after: 1
            targets: table.menuTargets
        }
    }

    Sheet {
        id: newPlaylistDialog
        objectName: "newPlaylistDialog"
        title: qsTr("New Playlist")
        modal: true
        closePolicy: Popup.CloseOnEscape
        standardButtons: Dialog.NoButton
        // Takes the keyboard focus, and keeps it when the menu that opened it closes.
        focus: true
        ThemedTextField {
            id: newPlaylistName
            objectName: "newPlaylistName"
            focus: true
            placeholderText: qsTr("Name")
            implicitWidth: 240
            onAccepted: createButton.clicked()
        }
        footer: DialogButtonBox {
            Button {
                id: createButton
                objectName: "createPlaylist"
                text: qsTr("Create")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: {
                    if (table.model.createPlaylist(newPlaylistName.text, pendingTargets))
                        pendingTargets.clear()
                    newPlaylistDialog.close()
                }
            }
            Button {
                objectName: "cancelPlaylist"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: {
                    pendingTargets.clear()
                    newPlaylistDialog.close()
                }
            }
        }
        onRejected: pendingTargets.clear()
    }
}
