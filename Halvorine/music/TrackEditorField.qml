import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// A caption above a one-line text field.
ColumnLayout {
    id: field
    property string label
    property string text
    signal edited(string text)
    spacing: 3

    Label {
        text: field.label
        textFormat: Text.PlainText
        font: Theme.captionFont
        color: Theme.secondary
    }
    ThemedTextField {
        objectName: "input"
        Layout.fillWidth: true
        text: field.text
        selectByMouse: true
        onTextEdited: field.edited(text)
    }
}
