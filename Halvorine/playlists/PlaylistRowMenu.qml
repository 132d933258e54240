import QtQuick
import QtQuick.Controls
import Halvorine

// A sidebar row's menu: the device items (none, one "Add to …"/"Remove
// from …", or the "Add to Device" submenu), then "Edit…" and a divider for a
// smart playlist, then "Delete". The device items are read when the menu
// opens; the controller re-reads the profile when one is chosen.
Menu {
    id: rowMenu
    objectName: "playlistRowMenu"
    required property PlaylistsController controller
    property int kind: -1
    property string recordID
    property var devices: ({ style: "none", items: [] })
    readonly property bool isSmart: kind === PlaylistSidebarModel.SmartPlaylist

    // Under the pointer, or below `at` (the row, when the keyboard asked).
    function popupFor(rowKind, rowID, at) {
        kind = rowKind
        recordID = rowID
        devices = controller.deviceMenu(rowKind, rowID)
        if (at)
            popup(at, Theme.padding, at.height)
        else
            popup()
    }
    function toggle(item) {
        controller.toggleDeviceMembership(kind, recordID, item.deviceID, item.held)
    }

    Instantiator {
        model: rowMenu.devices.style === "single" ? rowMenu.devices.items : []
        delegate: MenuItem {
            required property var modelData
            objectName: "deviceItem"
            text: Format.menuText(modelData.text)
            onTriggered: rowMenu.toggle(modelData)
        }
        onObjectAdded: (index, object) => rowMenu.insertItem(index, object)
        onObjectRemoved: (index, object) => rowMenu.removeItem(object)
    }
    Instantiator {
        model: rowMenu.devices.style === "submenu" ? 1 : 0
        delegate: Menu {
            id: submenu
            objectName: "addToDeviceMenu"
            title: qsTr("Add to Device")
            Instantiator {
                model: rowMenu.devices.items
                delegate: MenuItem {
                    required property var modelData
                    text: Format.menuText(modelData.text)
                    onTriggered: rowMenu.toggle(modelData)
                }
                onObjectAdded: (index, object) => submenu.insertItem(index, object)
                onObjectRemoved: (index, object) => submenu.removeItem(object)
            }
        }
        onObjectAdded: (index, object) => rowMenu.insertMenu(0, object)
        onObjectRemoved: (index, object) => rowMenu.removeMenu(object)
    }
    MenuSeparator {
        objectName: "deviceDivider"
        visible: rowMenu.devices.style !== "none"
        height: visible ? implicitHeight : 0
    }
    MenuItem {
        objectName: "editItem"
        text: qsTr("Edit…")
        visible: rowMenu.isSmart
        height: visible ? implicitHeight : 0
        onTriggered: rowMenu.controller.editSmartPlaylist(rowMenu.recordID)
    }
    MenuSeparator {
        visible: rowMenu.isSmart
        height: visible ? implicitHeight : 0
    }
    DestructiveMenuItem {
        objectName: "deleteItem"
        text: qsTr("Delete")
        onTriggered: rowMenu.controller.deleteRecord(rowMenu.kind, rowMenu.recordID)
    }
}
