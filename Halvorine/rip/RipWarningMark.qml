import QtQuick

// The orange warning triangle of the rip screen's banner and summary.
Text {
    text: "\u26a0"
    textFormat: Text.PlainText
    color: "#f0900c"
    font.pixelSize: 17
}
