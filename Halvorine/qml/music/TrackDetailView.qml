import QtQuick
import Halvorine

// The detail column for the selected track. Not built yet.
ContentUnavailableView {
    required property WindowState windowState

    title: qsTr("Track")
    symbol: "music.note"
    description: qsTr("Track details are not part of this version yet.")
}
