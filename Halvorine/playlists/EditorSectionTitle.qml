import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// A section title of the smart-playlist editor: small, semibold, upper case.
Label {
    Layout.leftMargin: 12
    Layout.rightMargin: 12
    Layout.topMargin: 10
    font.pointSize: Theme.captionFont.pointSize * 0.92
    font.weight: Font.DemiBold
    font.capitalization: Font.AllUppercase
    color: Theme.secondary
    textFormat: Text.PlainText
}
