import QtQuick
import Halvorine
import Qt5Compat.GraphicalEffects

// A cover picture fitted (never cropped) into a maxSize box, or a placeholder
// symbol on a tinted square; rounded corners and an optional drop shadow.
Item {
    id: root
    // An image URL ("image://artwork/<track id>"), or empty for the placeholder.
    property url source
    property real maxSize: 160
    property real cornerRadius: 6
    property string placeholderSymbol: "music.note"
    property bool showShadow: false

    // A provider answers "no picture" with an empty image, which still reads
    // as Ready: only a picture with pixels counts.
    readonly property bool hasPicture: source.toString().length > 0 && picture.status === Image.Ready
                                       && picture.implicitWidth > 0 && picture.implicitHeight > 0
    readonly property real side: Math.min(width, height, maxSize)
    // The corner mask and the shadow are shader effects; the software
    // renderer draws none, so there the square content shows instead.
    readonly property bool effects: GraphicsInfo.api !== GraphicsInfo.Software
                                    && GraphicsInfo.api !== GraphicsInfo.Unknown

    implicitWidth: maxSize
    implicitHeight: maxSize

    Item {
        id: content
        anchors.centerIn: parent
        width: root.hasPicture ? picture.paintedWidth : root.side
        height: root.hasPicture ? picture.paintedHeight : root.side
        layer.enabled: root.effects
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: content.width
                height: content.height
                radius: root.cornerRadius
            }
        }

        Image {
            id: picture
            objectName: "artworkImage"
            anchors.centerIn: parent
            width: Math.min(root.width, root.maxSize)
            height: Math.min(root.height, root.maxSize)
            source: root.source
            sourceSize: Qt.size(root.maxSize * 2, root.maxSize * 2)
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            visible: root.hasPicture
        }

        Rectangle {
            anchors.fill: parent
            visible: !root.hasPicture
            color: Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.12)

            SymbolImage {
                anchors.centerIn: parent
                symbol: root.placeholderSymbol
                size: Math.min(root.maxSize * 0.45, 48)
                opacity: 0.6
            }
        }
    }

    DropShadow {
        visible: root.effects
        anchors.fill: content
        source: content
        z: -1
        color: Qt.rgba(0, 0, 0, root.showShadow ? 0.18 : 0)
        radius: root.showShadow ? 8 : 0
        verticalOffset: root.showShadow ? 3 : 0
        horizontalOffset: 0
        samples: 17
    }
}
