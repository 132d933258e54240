import QtQuick
import QtQuick.Controls

// Where a track context menu offers its removable players: "Add to <player>"
// and "Remove from <player>", or the submenus "Add to Device" and "Remove
// from Device", for `trackIDs`, inserted into `menu` after its first `after`
// items. The device screens bring the items (model and delegate); until then
// the slot adds none, so the songs table and the album tiles already hold
// their place and hand over their targets.
Instantiator {
    id: slot
    required property Menu menu
    // Upper-case track id strings: the tracks the menu acts on.
    property var trackIDs: []
    property int after: 0

    model: []
    delegate: MenuItem { }
    onObjectAdded: (index, object) => slot.menu.insertItem(slot.after + index, object)
    onObjectRemoved: (index, object) => slot.menu.removeItem(object)
}
