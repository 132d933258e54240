import QtQuick
import Halvorine
import QtQuick.Controls

// A pop-up picker over [{ value, text }] showing `value`; a choice calls chosen().
ComboBox {
    id: picker
    property var choices: []
    property var value
    signal chosen(var value)

    model: choices
    textRole: "text"
    valueRole: "value"
    currentIndex: {
        for (let i = 0; i < choices.length; ++i) {
            if (choices[i].value === value)
                return i
        }
        return -1
    }
    onActivated: (index) => picker.chosen(choices[index].value)
    // The style's text field inside reads as the choice it shows.
    Component.onCompleted: if (contentItem) contentItem.Accessible.name = Qt.binding(() => picker.displayText)
}
