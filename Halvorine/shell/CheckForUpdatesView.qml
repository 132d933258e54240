import QtQuick
import Halvorine
import QtQuick.Controls

// "Check for Updates…", enabled exactly while the updater can check.
Button {
    objectName: "checkForUpdatesButton"
    text: qsTr("Check for Updates…")
    enabled: App.updater.canCheckForUpdates
    onClicked: App.updater.checkForUpdates()
}
