import QtQuick
import Halvorine
import QtQuick.Controls

// The removable-player items of a track context menu, inserted into `menu`
// after its first `after` items, for `trackIDs` (upper-case id strings) or
// `targets` (tracks held on the C++ side, for a menu over a selection):
// nothing when no device takes single tracks; else a separator, then "Add
// to <device>" / "Remove from <device>" for one such device, or the
// submenus "Add to Device" / "Remove from Device" for several. Every track
// menu (songs, album tile, album track, playlist, episode) uses this one.
Instantiator {
    id: slot
    required property Menu menu
    property var trackIDs: []
    property TrackTargets targets: null
    property int after: 0
    property Library library: App && App.coordinator ? App.coordinator.library : null

    readonly property DeviceMenuEntries entries: DeviceMenuEntries {
        library: slot.library
        trackIDs: slot.trackIDs
        targets: slot.targets
    }

    // Menu texts read "&" as a mnemonic; names show it as it is.
    function literal(text) { return text.replace(/&/g, "&&") }

    model: entries.entries
    delegate: QtObject {
        required property var modelData
        property var built: null
    }
    onObjectAdded: (index, object) => {
        const entry = object.modelData
        const at = slot.after + index
        switch (entry.kind) {
        case "separator":
            object.built = separatorItem.createObject(null)
            slot.menu.insertItem(at, object.built)
            break
        case "add":
        case "remove":
            object.built = actionItem.createObject(null, {
                text: slot.literal(entry.text), profileID: entry.profiles[0].id,
                removes: entry.kind === "remove" })
            slot.menu.insertItem(at, object.built)
            break
        default:
            object.built = subMenu.createObject(null, {
                title: entry.text, profiles: entry.profiles, removes: entry.kind === "removeMenu" })
            slot.menu.insertMenu(at, object.built)
            break
        }
    }
    onObjectRemoved: (index, object) => {
        if (!object.built)
            return
        if (object.built instanceof Menu)
            slot.menu.removeMenu(object.built)
        else
            slot.menu.removeItem(object.built)
        object.built.destroy()
        object.built = null
    }

    property Component separatorItem: Component { MenuSeparator { } }
    property Component actionItem: Component {
        MenuItem {
            property string profileID
            property bool removes
            objectName: removes ? "removeFromDeviceItem" : "addToDeviceItem"
            Component.onCompleted: if (removes) palette.windowText = Theme.destructive
            onTriggered: removes ? slot.entries.removeFrom(profileID) : slot.entries.addTo(profileID)
        }
    }
    property Component subMenu: Component {
        Menu {
            id: sub
            property var profiles: []
            property bool removes
            objectName: removes ? "removeFromDeviceMenu" : "addToDeviceMenu"
            Instantiator {
                model: sub.profiles
                delegate: MenuItem {
                    required property var modelData
                    text: slot.literal(modelData.name)
                    onTriggered: sub.removes ? slot.entries.removeFrom(modelData.id) : slot.entries.addTo(modelData.id)
                }
                onObjectAdded: (index, object) => sub.insertItem(index, object)
                onObjectRemoved: (index, object) => sub.removeItem(object)
            }
        }
    }
}
