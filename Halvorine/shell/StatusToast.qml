import QtQuick
import Halvorine
import QtQuick.Controls

// A one-line message on a capsule, 12 px below the top of the area it is
// laid over. The screen showing it owns `text`; with a `timeout` (ms) the
// toast says `expired()` that long after the text last changed, and the
// screen clears its text, so the capsule slides up and fades out. A new
// text starts the wait again, so it is never cut short by the old deadline.
Item {
    id: toast
    property string text
    property int timeout: 0
    // With a width, a longer text wraps inside it instead of running on.
    property real maximumWidth: 0
    readonly property bool shown: text.length > 0
    signal expired()

    onTextChanged: {
        if (shown && timeout > 0)
            expiry.restart()
        else
            expiry.stop()
    }

    Timer {
        id: expiry
        interval: toast.timeout
        onTriggered: toast.expired()
    }

    anchors.top: parent ? parent.top : undefined
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    width: capsule.width
    height: capsule.height + 12
    z: 10

    Rectangle {
        id: capsule
        y: toast.shown ? 12 : -height
        opacity: toast.shown ? 1 : 0
        width: message.width + 32
        height: message.height + 16
        radius: Math.min(height / 2, 16)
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
            width: toast.maximumWidth > 0 ? Math.min(implicitWidth, toast.maximumWidth - 32) : implicitWidth
            wrapMode: toast.maximumWidth > 0 ? Text.WordWrap : Text.NoWrap
        }
    }
}
