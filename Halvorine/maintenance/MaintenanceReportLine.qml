import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// One line of the scan report: a symbol and a text.
RowLayout {
    property alias text: label.text
    property alias font: label.font
    property alias color: label.color
    property alias symbol: icon.symbol
    Layout.fillWidth: true
    spacing: 6
    SymbolImage {
        id: icon
        size: 16
    }
    Label {
        id: label
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font: Theme.calloutFont
        wrapMode: Text.Wrap
    }
}
