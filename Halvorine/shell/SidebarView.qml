import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The sidebar: the five places, then one "CD Rip" row per inserted audio CD.
Pane {
    id: sidebar
    required property WindowState windowState
    padding: 0

    background: Rectangle { color: Theme.palette.base }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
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
            }

            SidebarRow {
                objectName: "sidebarMusic"
                Layout.fillWidth: true
                text: qsTr("Music")
                symbol: "music.note"
                selected: sidebar.windowState.selection === WindowState.Music
                onClicked: sidebar.windowState.select(WindowState.Music)
            }
            SidebarRow {
                objectName: "sidebarPlaylists"
                Layout.fillWidth: true
                text: qsTr("Playlists")
                symbol: "music.note.list"
                selected: sidebar.windowState.selection === WindowState.Playlists
                onClicked: sidebar.windowState.select(WindowState.Playlists)
            }
            SidebarRow {
                objectName: "sidebarPodcasts"
                Layout.fillWidth: true
                text: qsTr("Podcasts")
                symbol: "mic"
                selected: sidebar.windowState.selection === WindowState.Podcasts
                onClicked: sidebar.windowState.select(WindowState.Podcasts)
            }
            SidebarRow {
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
                objectName: "sidebarMaintenance"
                Layout.fillWidth: true
                text: qsTr("Maintenance")
                symbol: "wrench.and.screwdriver"
                selected: sidebar.windowState.selection === WindowState.Library
                onClicked: sidebar.windowState.select(WindowState.Library)
            }

            Repeater {
                model: sidebar.windowState.discs
                SidebarRow {
                    required property string modelData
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
