import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// One sidebar row: a symbol, a title and, while `progress` is a number, a
// small progress ring at the trailing edge.
ItemDelegate {
    id: row
    property string symbol
    property bool selected
    property var progress: undefined

    width: ListView.view ? ListView.view.width : parent.width
    highlighted: selected
    leftPadding: Theme.padding
    rightPadding: Theme.padding

    contentItem: RowLayout {
        spacing: Theme.spacing
        SymbolImage {
            symbol: row.symbol
            size: 18
        }
        Label {
            Layout.fillWidth: true
            text: row.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: row.highlighted ? row.palette.highlightedText : row.palette.windowText
        }
        ProgressRing {
            objectName: "progressRing"
            visible: typeof row.progress === "number"
            value: visible ? row.progress : 0
        }
    }
}
