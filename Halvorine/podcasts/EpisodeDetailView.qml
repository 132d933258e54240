import QtQuick
import Halvorine

// The detail column for the selected episode. Not built yet.
ContentUnavailableView {
    required property WindowState windowState

    title: qsTr("Episode")
    symbol: "mic"
    description: qsTr("Episode details are not part of this version yet.")
}
