import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The detail column for the selected device: whether it is plugged in, what
// it syncs, the sync state panel and the tracks assigned to it by hand.
Item {
    id: view
    required property WindowState windowState

    readonly property DeviceDetailController detail: detailController
    readonly property DeviceSyncController controller: view.windowState.deviceSync
    readonly property int syncState: controller ? controller.stateKind : DeviceSyncController.Idle

    DeviceDetailController {
        id: detailController
        library: view.windowState.library
        volumeMonitor: App.volumeMonitor
        controller: view.windowState.deviceSync
        profileID: view.windowState.selectedDeviceID
    }

    Component.onCompleted: detailController.appeared()

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: view.syncState === DeviceSyncController.Ready
        onActivated: detailController.syncNow()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The buttons go under the name when the column is too narrow for
        // both in one row; the name elides before anything else gives way.
        GridLayout {
            id: header
            objectName: "deviceHeader"
            readonly property bool stacked: view.width - 2 * Theme.padding < headerButtons.implicitWidth + 36 + 220
            Layout.fillWidth: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            columns: stacked ? 2 : 3
            columnSpacing: 12
            rowSpacing: 8

            SymbolImage {
                symbol: "externaldrive.fill"
                size: 24
                opacity: detailController.connected ? 1.0 : 0.62
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 3
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Label {
                        objectName: "deviceName"
                        text: detailController.name
                        textFormat: Text.PlainText
                        font.pointSize: Theme.baseSize * 1.4
                        font.bold: true
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.minimumWidth: 24
                        Layout.maximumWidth: implicitWidth
                        ToolTip.visible: truncated && nameHover.hovered
                        ToolTip.text: text
                        HoverHandler { id: nameHover }
                    }
                    Rectangle {
                        objectName: "connectionDot"
                        Layout.preferredWidth: 7
                        Layout.preferredHeight: 7
                        radius: 3.5
                        color: detailController.connected ? "#34c759"
                               : Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.4 * Theme.secondary.a)
                    }
                    Label {
                        objectName: "connectionText"
                        Layout.minimumWidth: implicitWidth
                        text: detailController.connected ? qsTr("Connected") : qsTr("Not connected")
                        font: Theme.captionFont
                        color: detailController.connected ? Theme.secondary : Theme.tertiary
                    }
                    Item { Layout.fillWidth: true }
                }
                Label {
                    objectName: "summaryLine"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: detailController.summaryLine
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.secondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    ToolTip.visible: truncated && summaryHover.hovered
                    ToolTip.text: text
                    HoverHandler { id: summaryHover }
                }
            }
            RowLayout {
                id: headerButtons
                objectName: "headerButtons"
                Layout.columnSpan: header.stacked ? 2 : 1
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                spacing: 8
                DefaultButton {
                    objectName: "syncNowButton"
                    text: qsTr("Sync Now")
                    visible: view.syncState === DeviceSyncController.Ready
                    onClicked: detailController.syncNow()
                }
                Button {
                    objectName: "editDeviceButton"
                    text: qsTr("Edit…")
                    onClicked: view.windowState.editDeviceProfile(detailController.profileID)
                }
                Button {
                    objectName: "ejectButton"
                    Layout.preferredWidth: implicitHeight + 8
                    icon.name: Icons.name("eject")
                    enabled: detailController.canEject
                    icon.color: enabled ? palette.buttonText : Theme.tertiary
                    onClicked: detailController.eject()
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Eject")
                    Accessible.name: qsTr("Eject")
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        SyncStatePanel {
            id: panel
            Layout.fillWidth: true
            Layout.fillHeight: fills
            detail: detailController
            controller: view.controller
            hasAssignedTracks: detailController.assignedTracks.count > 0
        }

        ColumnLayout {
            id: tracksSection
            objectName: "individualTracks"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            visible: detailController.selectedPlaylists && detailController.assignedTracks.count > 0
                     && view.syncState !== DeviceSyncController.Syncing
            Label {
                Layout.leftMargin: Theme.padding
                Layout.rightMargin: Theme.padding
                Layout.topMargin: 12
                Layout.bottomMargin: 6
                text: qsTr("Individual Tracks")
                font: Theme.headlineFont
            }
            ListView {
                id: assignedList
                objectName: "assignedTrackList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: Theme.padding
                Layout.rightMargin: Theme.padding
                clip: true
                reuseItems: true
                // In the Tab order like every list: the arrows move the ringed
                // row, the Menu key or Shift+F10 opens its menu.
                activeFocusOnTab: true
                keyNavigationEnabled: false
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Individual Tracks")
                model: detailController.assignedTracks
                ScrollBar.vertical: ScrollBar { }
                FocusRing {
                    parent: assignedList
                    shown: assignedList.activeFocus && assignedList.currentIndex < 0
                }
                Keys.onPressed: (event) => {
                    const to = ListKeys.target(event, currentIndex, count, ListKeys.pageRows(assignedList, 40))
                    if (to >= 0) {
                        currentIndex = to
                        positionViewAtIndex(to, ListView.Contain)
                    } else if (ListKeys.isMenu(event) && currentItem) {
                        trackMenu.trackID = currentItem.trackID
                        trackMenu.popup(currentItem, 0, currentItem.height)
                    } else {
                        return
                    }
                    event.accepted = true
                }
                delegate: ItemDelegate {
                    id: trackRow
                    required property string trackID
                    required property string title
                    required property string subtitle
                    width: ListView.view.width
                    focusPolicy: Qt.NoFocus
                    text: title
                    Accessible.role: Accessible.ListItem
                    Accessible.name: subtitle.length > 0 ? title + ", " + subtitle : title
                    FocusRing { shown: assignedList.activeFocus && trackRow.ListView.isCurrentItem }
                    contentItem: ColumnLayout {
                        spacing: 1
                        Label {
                            Layout.fillWidth: true
                            Layout.topMargin: 1
                            text: trackRow.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                        }
                        Label {
                            Layout.fillWidth: true
                            Layout.bottomMargin: 1
                            text: trackRow.subtitle
                            textFormat: Text.PlainText
                            font: Theme.captionFont
                            color: Theme.secondary
                            elide: Text.ElideRight
                        }
                    }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: {
                            trackMenu.trackID = trackRow.trackID
                            trackMenu.popup()
                        }
                    }
                }
            }
        }
        Item {
            Layout.fillHeight: true
            visible: !panel.fills && !tracksSection.visible
        }
    }

    Menu {
        id: trackMenu
        property string trackID
        DestructiveMenuItem {
            objectName: "removeFromDeviceItem"
            text: qsTr("Remove from Device")
            onTriggered: detailController.removeTrack(trackMenu.trackID)
        }
    }
}
