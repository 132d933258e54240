import QtQuick
import Halvorine
import QtQuick.Controls

// The settings window: its size is its content's.
ZeltoWindow {
    title: qsTr("Halvorine Settings")
    width: preferences.implicitWidth
    height: preferences.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false

    PreferencesView {
        id: preferences
        anchors.fill: parent
    }
}
