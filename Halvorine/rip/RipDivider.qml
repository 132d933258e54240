import QtQuick
import Halvorine
import QtQuick.Layouts

// A divider across the whole width of the rip screen.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.separator
}
