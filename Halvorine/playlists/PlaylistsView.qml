import QtQuick
import Halvorine

// The playlists screen. Not built yet.
ContentUnavailableView {
    required property WindowState windowState

    title: qsTr("Playlists")
    symbol: "music.note.list"
    description: qsTr("The playlists screen is not part of this version yet.")
}
