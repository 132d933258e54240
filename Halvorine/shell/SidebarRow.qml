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
    // The sidebar holds the keyboard; a row shows when it is the one marked.
    focusPolicy: Qt.NoFocus
    property bool marked: false
    leftPadding: Theme.padding
    rightPadding: Theme.padding

    Rectangle {
        objectName: "keyboardMark"
        anchors.fill: parent
        anchors.margins: 1
        radius: 3
        color: "transparent"
        border.width: 2
        border.color: row.highlighted ? row.palette.highlightedText : Theme.accent
        visible: row.marked
    }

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
        // Made while there is progress to show: most rows never have any.
        Loader {
            active: typeof row.progress === "number"
            visible: active
            Layout.preferredWidth: item ? item.width : 0
            Layout.preferredHeight: item ? item.height : 0
            sourceComponent: ProgressRing {
                objectName: "progressRing"
                value: typeof row.progress === "number" ? row.progress : 0
            }
        }
    }
}
