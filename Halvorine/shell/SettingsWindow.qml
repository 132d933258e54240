import QtQuick
import Halvorine
import QtQuick.Controls

// The settings window: its size is its content's.
ZeltoWindow {
    id: settings
    title: qsTr("Settings")
    width: preferences.implicitWidth
    height: preferences.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false

    // Shows the window centred over `over` (a main window) when it is not
    // open yet; an open one is only brought forward.
    function showOver(over) {
        if (!visible && over) {
            x = Math.round(over.x + (over.width - width) / 2)
            y = Math.round(over.y + (over.height - height) / 2)
        }
        show()
        raise()
        requestActivate()
    }

    Shortcut {
        sequences: ["Esc", StandardKey.Close]
        onActivated: settings.close()
    }

    PreferencesView {
        id: preferences
        anchors.fill: parent
    }
}
