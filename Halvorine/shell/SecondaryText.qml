import QtQuick
import Halvorine
import QtQuick.Controls

// A line of text in the secondary style, centred in all the space offered.
Label {
    textFormat: Text.PlainText
    color: Theme.secondary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.Wrap
}
