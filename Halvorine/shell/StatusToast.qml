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
    width: capsule.item ? capsule.item.width : 0
    height: (capsule.item ? capsule.item.height : 0) + 12
    z: 10

    // The capsule is made when there is first something to say, then kept:
    // most toasts never show, and a window's first frame does not wait for
    // theirs. One made with a text at hand stands in place at once, as the
    // toast itself does when it starts with a text.
    property bool settled: false
    onShownChanged: if (shown) capsule.active = true
    Component.onCompleted: {
        if (shown)
            capsule.active = true
        settled = true
    }

    Loader {
        id: capsule
        active: false
        sourceComponent: Rectangle {
            // False until made: one made for a new text slides in like any other.
            property bool entered: false
            y: toast.shown && entered ? 12 : -height
            opacity: toast.shown && entered ? 1 : 0
            width: message.width + 32
            height: message.height + 16
            radius: Math.min(height / 2, 16)
            color: Qt.rgba(Theme.palette.window.r, Theme.palette.window.g, Theme.palette.window.b, 0.92)
            border.color: Theme.separator

            Behavior on y { enabled: toast.settled; NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
            Behavior on opacity { enabled: toast.settled; NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }

            Label {
                id: message
                anchors.centerIn: parent
                // Keeps the last text while the capsule leaves.
                property string lastText
                text: toast.shown ? toast.text : lastText
                onTextChanged: if (toast.shown) lastText = toast.text
                Component.onCompleted: if (toast.shown) lastText = toast.text
                textFormat: Text.PlainText
                font: Theme.calloutFont
                elide: Text.ElideRight
                width: toast.maximumWidth > 0 ? Math.min(implicitWidth, toast.maximumWidth - 32) : implicitWidth
                wrapMode: toast.maximumWidth > 0 ? Text.WordWrap : Text.NoWrap
            }
        }
        onLoaded: item.entered = true
    }
}
