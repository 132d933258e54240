import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// A menu item that shows its action's shortcut at its trailing edge, as
// desktop menus do.
MenuItem {
    id: item
    objectName: "shortcutMenuItem"
    readonly property string shortcutText: keys.nativeText
    // An action's item is never checked and never opens a submenu: without
    // the style's check box and arrow (made, and their images read, for
    // every item even where hidden) the window's menus cost less to make.
    // The stand-in keeps the room the check box gives the item's height.
    indicator: Item { implicitWidth: 14; implicitHeight: 14; visible: false }
    arrow: null

    // Only read for its text: the action owns the shortcut.
    Shortcut {
        id: keys
        enabled: false
        sequence: item.action ? item.action.shortcut : ""
    }

    contentItem: RowLayout {
        spacing: 24
        readonly property color textColor: item.highlighted ? item.palette.highlightedText : item.palette.text
        Label {
            Layout.fillWidth: true
            text: item.text
            textFormat: Text.PlainText
            color: parent.textColor
            elide: Text.ElideRight
        }
        Label {
            text: item.shortcutText
            textFormat: Text.PlainText
            color: parent.textColor
            opacity: 0.7
            visible: text.length > 0
        }
    }
}
