import QtQuick
import Halvorine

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
    // The picture's corner mask is a shader effect, which the software
    // renderer does not draw: there the picture keeps square corners.
    readonly property bool effects: GraphicsInfo.api !== GraphicsInfo.Software
                                    && GraphicsInfo.api !== GraphicsInfo.Unknown
    onEffectsChanged: if (effects) Theme.requestCoverMask()
    Component.onCompleted: if (effects) Theme.requestCoverMask()
    // The mask's shape, for the effect (Theme.coverMask); square until it
    // has loaded.
    readonly property Item cornerMaskShape: cornerMask

    implicitWidth: maxSize
    implicitHeight: maxSize

    // The shadow: black at 0.18, 3 down, fading out over 8 around the shape,
    // drawn as widening rounded rings (no shader, cheap for a grid of tiles).
    // Like any shadow it follows the shape's own opacity, so the translucent
    // placeholder casts almost none.
    Item {
        id: shadow
        visible: root.showShadow
        x: content.x
        y: content.y + 3
        width: content.width
        height: content.height
        opacity: root.hasPicture ? 1 : 0.12
        Repeater {
            model: 4
            Rectangle {
                required property int index
                readonly property real spread: 2 * index
                x: -spread
                y: -spread
                width: shadow.width + 2 * spread
                height: shadow.height + 2 * spread
                radius: root.cornerRadius + spread
                color: Qt.rgba(0, 0, 0, 0.05)
            }
        }
    }

    Item {
        id: content
        anchors.centerIn: parent
        width: root.hasPicture ? picture.paintedWidth : root.side
        height: root.hasPicture ? picture.paintedHeight : root.side
        layer.enabled: root.effects && root.hasPicture && Theme.coverMask !== null
        layer.effect: Theme.coverMask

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
            radius: root.cornerRadius
            color: Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.12)

            SymbolImage {
                anchors.centerIn: parent
                symbol: root.placeholderSymbol
                size: Math.min(root.maxSize * 0.45, 48)
                opacity: 0.6
            }
        }
    }

    // The mask lives in the scene (hidden) so the effect can render it.
    Rectangle {
        id: cornerMask
        width: content.width
        height: content.height
        radius: root.cornerRadius
        visible: false
    }
}
