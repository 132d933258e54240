import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The device list: the content column while the sidebar's Devices item is
// selected. Selecting a device shows it in the detail column.
Item {
    id: view
    required property WindowState windowState

    readonly property DeviceListModel devices: deviceModel

    Component.onCompleted: view.windowState.deviceListShown()

    DeviceListModel {
        id: deviceModel
        library: view.windowState.library
        volumeMonitor: App.volumeMonitor
        controller: view.windowState.deviceSync
    }

    function deleteDevice(profileID) {
        // The detail column falls back to its placeholder before the profile goes.
        if (view.windowState.selectedDeviceID === profileID)
            view.windowState.selectDevice("")
        deviceModel.deleteProfile(profileID)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            Label {
                text: qsTr("Devices")
                font: Theme.headlineFont
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "refreshDevicesButton"
                text: qsTr("Refresh")
                display: AbstractButton.IconOnly
                icon.name: Icons.name("arrow.clockwise")
                enabled: view.windowState.selectedDeviceID.length > 0
                opacity: enabled ? 1 : Theme.disabledOpacity
                flat: true
                onClicked: view.windowState.requestDeviceDiff()
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Refresh")
            }
            ToolButton {
                objectName: "addDeviceButton"
                text: qsTr("Add Device")
                display: AbstractButton.IconOnly
                icon.name: Icons.name("plus")
                flat: true
                onClicked: view.windowState.showingNewDeviceSheet = true
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Add Device")
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ListView {
            id: list
            objectName: "deviceList"
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Devices")
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            reuseItems: true
            model: deviceModel
            keyNavigationEnabled: false
            // Taken once the list is made: focus given while it is made
            // is told to a screen reader before its role and name are set.
            Component.onCompleted: focus = true
            activeFocusOnTab: true
            // With no current row yet, the list itself is ringed.
            FocusRing {
                parent: list
                shown: list.activeFocus && list.currentIndex < 0
            }
            currentIndex: deviceModel.rowOf(view.windowState.selectedDeviceID)
            onCurrentIndexChanged: {
                if (currentIndex >= 0 && currentItem)
                    view.windowState.selectDevice(currentItem.profileID)
            }
            ScrollBar.vertical: ScrollBar { }
            // The selected device is the current row.
            Keys.onPressed: (event) => {
                const to = ListKeys.target(event, currentIndex, count, ListKeys.pageRows(list, 40))
                if (to >= 0) {
                    positionViewAtIndex(to, ListView.Contain)
                    const item = itemAtIndex(to)
                    if (item)
                        view.windowState.selectDevice(item.profileID)
                } else if (ListKeys.isActivate(event) && currentItem) {
                    view.windowState.selectDevice(currentItem.profileID)
                } else if (ListKeys.isMenu(event) && currentItem) {
                    positionViewAtIndex(currentIndex, ListView.Contain)
                    rowMenu.profileID = currentItem.profileID
                    rowMenu.popup(currentItem, Theme.padding, currentItem.height)
                } else {
                    return
                }
                event.accepted = true
            }

            delegate: ItemDelegate {
                id: row
                required property int index
                required property string profileID
                required property string name
                required property int status
                required property string statusText

                width: ListView.view.width
                highlighted: view.windowState.selectedDeviceID === row.profileID
                focusPolicy: Qt.NoFocus
                onClicked: {
                    list.forceActiveFocus()
                    view.windowState.selectDevice(row.profileID)
                }
                Accessible.role: Accessible.ListItem
                Accessible.name: row.statusText.length > 0 ? row.name + ", " + row.statusText : row.name
                Accessible.selected: row.highlighted
                FocusRing {
                    shown: list.activeFocus && row.ListView.isCurrentItem
                    onFill: row.highlighted
                }

                contentItem: RowLayout {
                    spacing: 8
                    Item {
                        implicitWidth: 20
                        implicitHeight: 20
                        // The platform's spinner at 0.6 fills this frame; Fusion's
                        // own padding would leave a ring of a few pixels.
                        BusyIndicator {
                            objectName: "syncingRing"
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            padding: 1
                            running: visible
                            visible: row.status === DeviceListModel.Syncing
                        }
                        SymbolImage {
                            anchors.centerIn: parent
                            symbol: "externaldrive"
                            size: 18
                            visible: row.status !== DeviceListModel.Syncing
                            opacity: row.status === DeviceListModel.Connected ? 1.0 : 0.62
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        Layout.bottomMargin: 2
                        spacing: 1
                        Label {
                            Layout.fillWidth: true
                            text: row.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: row.highlighted ? row.palette.highlightedText : row.palette.windowText
                        }
                        Label {
                            objectName: "deviceStatus"
                            text: row.statusText
                            textFormat: Text.PlainText
                            font: Theme.captionFont
                            // On the selection's fill the status takes the fill's own text colour.
                            color: row.highlighted ? row.palette.highlightedText
                                   : row.status === DeviceListModel.Syncing ? Theme.text
                                   : row.status === DeviceListModel.Connected ? Theme.secondary : Theme.tertiary
                        }
                    }
                }

                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        rowMenu.profileID = row.profileID
                        rowMenu.popup()
                    }
                }
            }
        }
    }

    Label {
        objectName: "noDevicesText"
        anchors.centerIn: parent
        visible: deviceModel.count === 0
        text: qsTr("No devices yet")
        font: Theme.captionFont
        color: Theme.tertiary
    }

    Menu {
        id: rowMenu
        objectName: "deviceRowMenu"
        property string profileID
        MenuItem {
            text: qsTr("Edit…")
            onTriggered: view.windowState.editDeviceProfile(rowMenu.profileID)
        }
        MenuSeparator { }
        DestructiveMenuItem {
            objectName: "deleteDeviceItem"
            text: qsTr("Delete")
            onTriggered: view.deleteDevice(rowMenu.profileID)
        }
    }
}
