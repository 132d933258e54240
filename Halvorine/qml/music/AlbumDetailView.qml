import QtQuick
import Halvorine

// The detail column for the selected album. Not built yet.
ContentUnavailableView {
    required property WindowState windowState

    title: qsTr("Album")
    symbol: "music.note"
    description: qsTr("Album details are not part of this version yet.")
}
