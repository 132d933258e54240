import QtQuick
import Halvorine

// The maintenance screen. Not built yet.
ContentUnavailableView {
    required property WindowState windowState

    title: qsTr("Maintenance")
    symbol: "wrench.and.screwdriver"
    description: qsTr("The maintenance screen is not part of this version yet.")
}
