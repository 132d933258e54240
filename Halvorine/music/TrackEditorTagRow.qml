import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// One custom tag: key, value and a remove button. A key that another row
// also has (apart from spaces and letter case) is outlined in red.
RowLayout {
    id: tagRow
    required property int index
    required property string rowID
    required property string key
    required property string value
    required property bool conflicting
    required property TrackEditorTagModel tags
    spacing: 6

    TextField {
        objectName: "keyField"
        Accessible.name: qsTr("Custom tag key")
        Layout.minimumWidth: 60
        Layout.maximumWidth: 110
        Layout.preferredWidth: 110
        placeholderText: qsTr("Key")
        text: tagRow.key
        selectByMouse: true
        onTextEdited: tagRow.tags.setKey(tagRow.index, text)
        background: Rectangle {
            radius: 3
            color: Theme.palette.base
            border.width: tagRow.conflicting ? 2 : 1
            border.color: tagRow.conflicting ? Theme.error : Theme.dark ? Theme.controlOutline : Theme.separator
        }
    }
    ThemedTextField {
        objectName: "valueField"
        Layout.fillWidth: true
        placeholderText: qsTr("Value")
        text: tagRow.value
        selectByMouse: true
        onTextEdited: tagRow.tags.setValue(tagRow.index, text)
    }
    ToolButton {
        objectName: "removeCustomTag"
        text: qsTr("Remove Tag")
        display: AbstractButton.IconOnly
        icon.source: "image://icon/" + Icons.name("minus.circle.fill")
        icon.color: Theme.error
        icon.width: 16
        icon.height: 16
        flat: true
        onClicked: tagRow.tags.removeRow(tagRow.rowID)
    }
}
