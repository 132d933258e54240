import QtQuick
import Halvorine

// A podcast's picture from its address, or a rounded placeholder while it
// loads, when it fails and when there is none.
Item {
    id: artwork
    property string source
    property int size: 36
    property real radius: 6
    property real placeholderRadius: 4
    property int symbolSize: 14
    property bool showsSymbol: true

    implicitWidth: size
    implicitHeight: size

    Rectangle {
        objectName: "artworkPlaceholder"
        anchors.fill: parent
        radius: artwork.placeholderRadius
        color: Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.15)
        visible: picture.status !== Image.Ready

        SymbolImage {
            anchors.centerIn: parent
            symbol: "mic"
            size: artwork.symbolSize
            opacity: 0.62
            visible: artwork.showsSymbol
        }
    }
    Image {
        id: picture
        objectName: "artworkPicture"
        anchors.fill: parent
        source: artwork.source
        asynchronous: true
        cache: true
        fillMode: Image.PreserveAspectCrop
        sourceSize: Qt.size(artwork.size * Screen.devicePixelRatio, artwork.size * Screen.devicePixelRatio)
        visible: status === Image.Ready
        smooth: true
    }
}
