import QtQuick
import Halvorine

// The warning triangle of the rip screen's banner and summary, in the
// palette's warning colour so it reads on light and dark alike.
Text {
    text: "\u26a0"
    textFormat: Text.PlainText
    color: Theme.warning
    font.pixelSize: 17
}
