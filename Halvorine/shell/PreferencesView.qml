import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// Three panes, General, Formats and Sync, each bound to the settings.
Page {
    implicitWidth: 480
    implicitHeight: 320
    // The pane a screen reader is in: the chosen tab's name.
    title: tabs.currentItem ? tabs.currentItem.text : ""

    header: TabBar {
        id: tabs
        objectName: "preferencesTabs"
        TabButton {
            objectName: "generalTab"
            text: qsTr("General")
            icon.name: Icons.name("gearshape")
        }
        TabButton {
            objectName: "formatsTab"
            text: qsTr("Formats")
            icon.name: Icons.name("waveform")
        }
        TabButton {
            objectName: "syncTab"
            text: qsTr("Sync")
            icon.name: Icons.name("arrow.triangle.2.circlepath")
        }
    }

    // Ctrl+Tab and Ctrl+Shift+Tab go round the panes.
    Shortcut {
        sequences: ["Ctrl+Tab"]
        onActivated: tabs.currentIndex = (tabs.currentIndex + 1) % tabs.count
    }
    Shortcut {
        sequences: ["Ctrl+Shift+Tab", "Ctrl+Backtab", "Ctrl+Shift+Backtab"]
        onActivated: tabs.currentIndex = (tabs.currentIndex + tabs.count - 1) % tabs.count
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: tabs.currentIndex
        GeneralPrefsView { }
        FormatsPrefsView { }
        SyncPrefsView { }
    }
}
