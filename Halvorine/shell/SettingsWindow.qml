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

    Shortcut {
        sequences: ["Esc", StandardKey.Close]
        onActivated: settings.close()
    }

    PreferencesView {
        id: preferences
        anchors.fill: parent
    }
}
