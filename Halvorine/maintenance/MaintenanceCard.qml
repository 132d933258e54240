import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// One upkeep action: its title with a button at the trailing edge, then its
// description. While its run goes on, the progress and a Cancel button.
ColumnLayout {
    id: card
    property string title
    property string buttonText
    property string description
    property alias button: actionButton
    property alias cancelButton: cancelButton
    // The controller's runs this card starts; while one goes on the card
    // shows its progress and Cancel.
    property MaintenanceController controller: null
    property var runs: []
    readonly property bool running: controller !== null && runs.indexOf(controller.runningAction) >= 0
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
    RowLayout {
        Layout.fillWidth: true
        visible: card.running
        spacing: 8
        ProgressBar {
            objectName: "runProgress"
            Layout.fillWidth: true
            indeterminate: card.running && card.controller.progress < 0
            value: card.running ? Math.max(0, card.controller.progress) : 0
        }
        Label {
            objectName: "runProgressText"
            text: !card.running ? "" : card.controller.isCancelling ? qsTr("Stopping…") : card.controller.progressText
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.secondary
        }
        Button {
            id: cancelButton
            text: qsTr("Cancel")
            enabled: card.running && !card.controller.isCancelling
            onClicked: card.controller.cancel()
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
