import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The editor: Cancel and Save, the cover, the tag fields, the custom tags,
// the last save's error and the technical block.
ColumnLayout {
    id: form
    required property TrackEditorController editor
    spacing: 14

    // From any field of the editor: Return saves (when it can), Escape
    // cancels.
    Keys.onReturnPressed: (event) => form.saveFromKeyboard(event)
    Keys.onEnterPressed: (event) => form.saveFromKeyboard(event)
    Keys.onEscapePressed: (event) => {
        event.accepted = true
        form.editor.cancelEditing()
    }
    function saveFromKeyboard(event) {
        event.accepted = true
        if (form.editor.canSave)
            form.editor.saveEdits()
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: Theme.padding
        Layout.leftMargin: Theme.padding
        Layout.rightMargin: Theme.padding
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            flat: true
            palette.buttonText: Theme.secondary
            onClicked: form.editor.cancelEditing()
        }
        Item { Layout.fillWidth: true }
        DefaultButton {
            objectName: "saveButton"
            text: qsTr("Save")
            enabled: form.editor.canSave
            onClicked: form.editor.saveEdits()
        }
    }

    TrackEditorPicture {
        Layout.alignment: Qt.AlignHCenter
        editor: form.editor
    }
    Label {
        objectName: "artworkNotice"
        Layout.fillWidth: true
        Layout.leftMargin: Theme.padding
        Layout.rightMargin: Theme.padding
        text: form.editor.artworkNotice
        textFormat: Text.PlainText
        font: Theme.captionFont
        color: Theme.secondary
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: text.length > 0
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: Theme.padding
        Layout.rightMargin: Theme.padding
        spacing: 10

        TrackEditorField {
            objectName: "titleField"
            Layout.fillWidth: true
            label: qsTr("Title")
            text: form.editor.editTitle
            onEdited: (text) => form.editor.editTitle = text
        }
        TrackEditorField {
            objectName: "artistField"
            Layout.fillWidth: true
            label: qsTr("Artist")
            text: form.editor.editArtist
            onEdited: (text) => form.editor.editArtist = text
        }
        TrackEditorField {
            objectName: "albumArtistField"
            Layout.fillWidth: true
            label: qsTr("Album Artist")
            text: form.editor.editAlbumArtist
            onEdited: (text) => form.editor.editAlbumArtist = text
        }
        TrackEditorField {
            objectName: "albumField"
            Layout.fillWidth: true
            label: qsTr("Album")
            text: form.editor.editAlbum
            onEdited: (text) => form.editor.editAlbum = text
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            TrackEditorField {
                objectName: "yearField"
                Layout.fillWidth: true
                label: qsTr("Year")
                text: form.editor.editYear
                onEdited: (text) => form.editor.editYear = text
            }
            TrackEditorField {
                objectName: "genreField"
                Layout.fillWidth: true
                label: qsTr("Genre")
                text: form.editor.editGenre
                onEdited: (text) => form.editor.editGenre = text
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            TrackEditorField {
                objectName: "trackNumberField"
                Layout.fillWidth: true
                label: qsTr("Track \u2116")
                text: form.editor.editTrackNumber
                onEdited: (text) => form.editor.editTrackNumber = text
            }
            TrackEditorField {
                objectName: "discNumberField"
                Layout.fillWidth: true
                label: qsTr("Disc \u2116")
                text: form.editor.editDiscNumber
                onEdited: (text) => form.editor.editDiscNumber = text
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.leftMargin: Theme.padding
        Layout.rightMargin: Theme.padding
        implicitHeight: 1
        color: Theme.separator
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: Theme.padding
        Layout.rightMargin: Theme.padding
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: qsTr("Custom Tags")
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondary
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "addCustomTag"
                text: qsTr("Add Custom Tag")
                display: AbstractButton.IconOnly
                icon.source: "image://icon/" + Icons.name("plus")
                icon.width: 16
                icon.height: 16
                flat: true
                onClicked: form.editor.customTags.addRow()
            }
        }

        Repeater {
            objectName: "customTagRows"
            model: form.editor.customTags
            delegate: TrackEditorTagRow {
                Layout.fillWidth: true
                tags: form.editor.customTags
            }
        }

        Label {
            objectName: "customTagConflict"
            Layout.fillWidth: true
            text: qsTr("Two custom tags have the same name. Rename or remove one to save.")
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.error
            wrapMode: Text.Wrap
            visible: form.editor.customTags.hasConflict
        }
        Label {
            objectName: "saveError"
            Layout.fillWidth: true
            text: form.editor.saveError
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.error
            wrapMode: Text.Wrap
            visible: text.length > 0
        }
    }

    TrackDetailTechnical {
        Layout.fillWidth: true
        Layout.leftMargin: Theme.padding
        Layout.rightMargin: Theme.padding
        Layout.bottomMargin: Theme.padding
        editor: form.editor
    }
}
