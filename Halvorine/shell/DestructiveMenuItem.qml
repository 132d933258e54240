import QtQuick
import QtQuick.Controls
import Halvorine

// A menu item that deletes or removes something, in the theme's red. Fusion
// draws a menu item's text in palette.text (windowText has no effect there).
MenuItem {
    palette.text: Theme.destructive
}
