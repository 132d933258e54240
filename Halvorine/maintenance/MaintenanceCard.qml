import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// One upkeep action: its title with a button at the trailing edge, then its
// description.
ColumnLayout {
    id: card
    property string title
    property string buttonText
    property string description
    property alias button: actionButton
    signal triggered()

    spacing: 4

    Item { Layout.preferredHeight: 4 }
    RowLayout {
        Layout.fillWidth: true
        Label {
            Layout.fillWidth: true
            text: card.title
            textFormat: Text.PlainText
            font: Theme.headlineFont
        }
        Button {
            id: actionButton
            text: card.buttonText
            onClicked: card.triggered()
        }
    }
    Label {
        Layout.fillWidth: true
        text: card.description
        textFormat: Text.PlainText
        font: Theme.captionFont
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
    Item { Layout.preferredHeight: 4 }
}
