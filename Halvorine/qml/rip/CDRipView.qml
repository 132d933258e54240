import QtQuick
import Halvorine

// The rip screen for one inserted disc. Not built yet.
ContentUnavailableView {
    required property WindowState windowState
    required property string bsdName

    title: qsTr("CD Rip")
    symbol: "opticaldisc"
    description: qsTr("The rip screen is not part of this version yet.")
}
