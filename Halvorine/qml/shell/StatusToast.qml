import QtQuick
import Halvorine
import QtQuick.Controls

// A one-line message on a capsule, 12 px below the top of the area it is
// laid over. It never removes itself: the screen showing it clears `text`
// when the message should go, and it slides up and fades out.
Item {
    id: toast
    property string text
    readonly property bool shown: text.length > 0

    anchors.top: parent ? parent.top : undefined
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    width: capsule.width
    height: capsule.height + 12
    z: 10

    Rectangle {
        id: capsule
        y: toast.shown ? 12 : -height
        opacity: toast.shown ? 1 : 0
        width: message.implicitWidth + 32
        height: message.implicitHeight + 16
        radius: height / 2
        color: Qt.rgba(Theme.palette.window.r, Theme.palette.window.g, Theme.palette.window.b, 0.92)
        border.color: Theme.separator

        Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }

        Label {
            id: message
            anchors.centerIn: parent
            // Keeps the last text while the capsule leaves.
            property string lastText
            text: toast.shown ? toast.text : lastText
            onTextChanged: if (toast.shown) lastText = toast.text
            textFormat: Text.PlainText
            font: Theme.calloutFont
            elide: Text.ElideRight
        }
    }
}
