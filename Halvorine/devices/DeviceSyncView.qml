import QtQuick
import Halvorine

// The device list. Not built yet.
ContentUnavailableView {
    required property WindowState windowState

    title: qsTr("Devices")
    symbol: "externaldrive"
    description: qsTr("The devices screen is not part of this version yet.")
}
