import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The placeholder for a column with nothing to show: a symbol, a title and a
// description, centred.
Item {
    id: view
    property string title
    property string symbol
    property string description
    // An optional button under the description.
    property string actionText
    signal actionTriggered()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.padding, 360)
        spacing: Theme.spacing

        SymbolImage {
            Layout.alignment: Qt.AlignHCenter
            symbol: view.symbol
            size: 48
            opacity: 0.6
            visible: symbol.length > 0
        }
        Label {
            Layout.fillWidth: true
            text: view.title
            textFormat: Text.PlainText
            font: Theme.headlineFont
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: view.description
            textFormat: Text.PlainText
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: text.length > 0
        }
        // Made only for a view that has an action: most have none.
        Loader {
            Layout.alignment: Qt.AlignHCenter
            active: view.actionText.length > 0
            visible: active
            sourceComponent: Button {
                objectName: "unavailableAction"
                text: view.actionText
                onClicked: view.actionTriggered()
            }
        }
    }
}
