import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// One section of a settings pane: an optional header over a framed group.
ColumnLayout {
    property string title
    default property alias content: body.data

    Layout.fillWidth: true
    spacing: 4

    Label {
        text: parent.title
        textFormat: Text.PlainText
        font: Theme.headlineFont
        visible: text.length > 0
    }
    Frame {
        Layout.fillWidth: true
        ColumnLayout {
            id: body
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: Theme.spacing
        }
    }
}
