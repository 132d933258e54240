import QtQuick

// "exclamationmark.circle.fill" in red, the mark of a failed download: drawn
// here, since tinting a theme icon paints its mark over too.
Rectangle {
    implicitWidth: 16
    implicitHeight: 16
    radius: width / 2
    // The white mark needs a deeper red than the dark palette's error text.
    color: Theme.dark ? "#e5484d" : Theme.error
    Rectangle {
        x: Math.round(parent.width / 2) - 1
        y: Math.round(parent.height * 3 / 16)
        width: 2
        height: Math.round(parent.height * 6 / 16)
        radius: 1
        color: "white"
    }
    Rectangle {
        x: Math.round(parent.width / 2) - 1
        y: Math.round(parent.height * 11 / 16)
        width: 2
        height: 2
        radius: 1
        color: "white"
    }
}
