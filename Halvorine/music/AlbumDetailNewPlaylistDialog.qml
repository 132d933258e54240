import QtQuick
import QtQuick.Controls
import Halvorine

// "New Playlist": a name for a playlist that starts with one track. The
// field is emptied each time it opens.
Sheet {
    id: dialog
    property int row: -1
    signal create(int row, string name)

    title: qsTr("New Playlist")
    modal: true
    width: 300
    closePolicy: Popup.CloseOnEscape
    // Takes the keyboard focus, and keeps it when the menu that opened it closes.
    focus: true

    function openFor(trackRow) {
        row = trackRow
        nameField.text = ""
        open()
        nameField.forceActiveFocus()
    }

    ThemedTextField {
        id: nameField
        objectName: "newPlaylistName"
        focus: true
        width: parent.width
        placeholderText: qsTr("Name")
        onAccepted: dialog.accept()
    }

    footer: DialogButtonBox {
        Button {
            text: qsTr("Create")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        Button {
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    onAccepted: dialog.create(row, nameField.text)
}
