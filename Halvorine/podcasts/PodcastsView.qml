import QtQuick
import Halvorine

// The podcasts screen. Not built yet.
ContentUnavailableView {
    required property WindowState windowState

    title: qsTr("Podcasts")
    symbol: "mic"
    description: qsTr("The podcasts screen is not part of this version yet.")
}
