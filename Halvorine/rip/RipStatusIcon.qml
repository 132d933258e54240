import QtQuick
import Halvorine

// The icon in front of a rip screen row: an empty circle, a green check, a
// red mark, or the ring of the track being ripped.
Item {
    id: icon
    // "listed", "inLibrary", "waiting", "ripping", "done" or "failed"
    property string status: "waiting"
    property real fraction: 0

    readonly property bool checked: status === "done" || status === "inLibrary"
    readonly property bool failed: status === "failed"

    implicitWidth: 16
    implicitHeight: 16

    Rectangle {
        anchors.centerIn: parent
        width: 14
        height: 14
        radius: 7
        visible: icon.status !== "ripping"
        color: icon.checked ? "#2fb344" : icon.failed ? "#e0443e" : "transparent"
        border.width: icon.checked || icon.failed ? 0 : 1.5
        border.color: Theme.secondary

        Text {
            anchors.centerIn: parent
            visible: icon.checked || icon.failed
            text: icon.checked ? "\u2713" : "!"
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 10
            font.bold: true
        }
    }

    ProgressRing {
        anchors.centerIn: parent
        visible: icon.status === "ripping"
        value: icon.fraction
    }
}
