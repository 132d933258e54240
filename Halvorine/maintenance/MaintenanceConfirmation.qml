import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// A confirmation before a destructive run: its title, a message, the
// destructive action and "Cancel".
Sheet {
    id: confirmation
    property string message
    property string actionText
    property color destructive
    signal actionTriggered()

    modal: true
    closePolicy: Popup.CloseOnEscape
    width: 420
    padding: 20

    header: Label {
        text: confirmation.title
        textFormat: Text.PlainText
        font: Theme.headlineFont
        wrapMode: Text.Wrap
        padding: 20
        bottomPadding: 0
    }

    Label {
        width: parent.width
        text: confirmation.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.secondary
    }

    footer: DialogButtonBox {
        Button {
            objectName: "confirmationCancel"
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "confirmationAction"
            text: confirmation.actionText
            palette.buttonText: confirmation.destructive
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    onAccepted: actionTriggered()
}
