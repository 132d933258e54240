import QtQuick
import Halvorine

// The detail column for the selected device. Not built yet.
ContentUnavailableView {
    required property WindowState windowState

    title: qsTr("Device")
    symbol: "externaldrive"
    description: qsTr("Device details are not part of this version yet.")
}
