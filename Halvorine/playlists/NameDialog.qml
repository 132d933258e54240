import QtQuick
import QtQuick.Controls
import Halvorine

// An alert asking for a name: a field with the placeholder "Name", then the
// accepting button and "Cancel". Either button closes it; `accepted` then
// carries the text as typed.
Sheet {
    id: dialog
    property string acceptText
    property alias text: nameField.text

    modal: true
    width: 300
    closePolicy: Popup.CloseOnEscape
    // The alert takes the keyboard focus, and keeps it when the menu that
    // opened it closes after it: the field is typed into at once.
    focus: true

    function openWith(initial) {
        nameField.text = initial
        open()
        nameField.forceActiveFocus()
        nameField.selectAll()
    }

    ThemedTextField {
        id: nameField
        objectName: "nameField"
        focus: true
        width: parent.width
        placeholderText: qsTr("Name")
        onAccepted: dialog.accept()
    }

    footer: DialogButtonBox {
        Button {
            objectName: "acceptButton"
            text: dialog.acceptText
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
