import QtQuick
import Halvorine

// The music screen (songs and albums). Not built yet: it says so rather than show an empty library.
ContentUnavailableView {
    required property WindowState windowState

    title: qsTr("Music")
    symbol: "music.note"
    description: qsTr("The music screen is not part of this version yet.")
}
