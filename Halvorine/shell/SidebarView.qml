import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The sidebar: the five places, then one "CD Rip" row per inserted audio CD.
// It takes the keyboard: arrows, Home and End move a mark over the rows,
// Return or Space opens the marked one. A screen reader hears a list and,
// as the mark moves, each row by name: the marked row holds the focus
// inside the sidebar. (A focus scope, not a Control: Qt 6.4 gives a Control
// the role of its type, and a Pane reads as "panel".)
FocusScope {
    id: sidebar
    objectName: "sidebar"
    required property WindowState windowState
    activeFocusOnTab: true
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Sidebar")

    // The row the keyboard marks: the one open, until the arrows move it.
    property int cursor: 0
    function rows() {
        const all = [musicRow, playlistsRow, podcastsRow, devicesRow, maintenanceRow]
        for (let i = 0; i < discRows.count; ++i) {
            if (discRows.itemAt(i))
                all.push(discRows.itemAt(i))
        }
        return all
    }
    function marks(index) {
        return sidebar.activeFocus && sidebar.cursor === index
    }
    function openRow(row) {
        row.clicked()
    }
    function markOpenRow() {
        cursor = Math.max(0, rows().findIndex(row => row.selected))
    }
    onActiveFocusChanged: markOpenRow()
    // The marked row holds the sidebar's focus. Given to the new row first,
    // so the focus never rests on the sidebar itself between two rows (a
    // screen reader would say "Sidebar" at every move).
    onCursorChanged: giveRowFocus()
    function giveRowFocus() {
        const row = rows()[cursor]
        if (row)
            row.focus = true
    }
    Component.onCompleted: giveRowFocus()
    Connections {
        target: sidebar.windowState
        function onSelectionChanged() { Qt.callLater(sidebar.markOpenRow) }
    }
    Keys.onPressed: (event) => {
        const count = rows().length
        const moves = {
            [Qt.Key_Down]: Math.min(count - 1, cursor + 1),
            [Qt.Key_Up]: Math.max(0, cursor - 1),
            [Qt.Key_Home]: 0,
            [Qt.Key_End]: count - 1,
        }
        if (event.modifiers !== Qt.NoModifier && event.modifiers !== Qt.KeypadModifier)
            return
        if (moves[event.key] !== undefined) {
            cursor = moves[event.key]
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            openRow(rows()[Math.min(cursor, count - 1)])
            event.accepted = true
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.palette.base
    }

    // A plain flickable: a ScrollView is a Control, and would read as an
    // unnamed panel between the list and its rows.
    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: sidebarRows.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { }

        ColumnLayout {
            id: sidebarRows
            objectName: "sidebarRows"
            width: parent.width
            spacing: 0

            Label {
                Layout.fillWidth: true
                Layout.margins: Theme.padding
                text: "Halvorine"
                textFormat: Text.PlainText
                font: Theme.headlineFont
                color: Theme.secondary
                // The window's title says it; the list holds only rows.
                Accessible.ignored: true
            }

            SidebarRow {
                id: musicRow
                marked: sidebar.marks(0)
                objectName: "sidebarMusic"
                Layout.fillWidth: true
                text: qsTr("Music")
                symbol: "music.note"
                selected: sidebar.windowState.selection === WindowState.Music
                onClicked: sidebar.windowState.select(WindowState.Music)
            }
            SidebarRow {
                id: playlistsRow
                marked: sidebar.marks(1)
                objectName: "sidebarPlaylists"
                Layout.fillWidth: true
                text: qsTr("Playlists")
                symbol: "music.note.list"
                selected: sidebar.windowState.selection === WindowState.Playlists
                onClicked: sidebar.windowState.select(WindowState.Playlists)
            }
            SidebarRow {
                id: podcastsRow
                marked: sidebar.marks(2)
                objectName: "sidebarPodcasts"
                Layout.fillWidth: true
                text: qsTr("Podcasts")
                symbol: "mic"
                selected: sidebar.windowState.selection === WindowState.Podcasts
                onClicked: sidebar.windowState.select(WindowState.Podcasts)
            }
            SidebarRow {
                id: devicesRow
                marked: sidebar.marks(3)
                objectName: "sidebarDevices"
                Layout.fillWidth: true
                text: qsTr("Devices")
                symbol: "externaldrive"
                selected: sidebar.windowState.selection === WindowState.Devices
                progress: sidebar.windowState.deviceSyncRunning
                          ? (sidebar.windowState.deviceSyncProgress === undefined
                             ? 0 : sidebar.windowState.deviceSyncProgress)
                          : undefined
                onClicked: sidebar.windowState.select(WindowState.Devices)
            }
            SidebarRow {
                id: maintenanceRow
                marked: sidebar.marks(4)
                objectName: "sidebarMaintenance"
                Layout.fillWidth: true
                text: qsTr("Maintenance")
                symbol: "wrench.and.screwdriver"
                selected: sidebar.windowState.selection === WindowState.Library
                onClicked: sidebar.windowState.select(WindowState.Library)
            }

            Repeater {
                id: discRows
                model: sidebar.windowState.discs
                SidebarRow {
                    required property string modelData
                    required property int index
                    marked: sidebar.marks(5 + index)
                    objectName: "sidebarDisc_" + modelData
                    Layout.fillWidth: true
                    text: qsTr("CD Rip")
                    symbol: "opticaldisc"
                    selected: sidebar.windowState.selection === WindowState.CdRip
                              && sidebar.windowState.selectedDisc === modelData
                    progress: sidebar.windowState.ripController.ripProgress === undefined
                              ? undefined : sidebar.windowState.ripController.ripProgress
                    onClicked: sidebar.windowState.select(WindowState.CdRip, modelData)
                }
            }
        }
    }
}
