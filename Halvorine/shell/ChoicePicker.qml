import QtQuick
import Halvorine
import QtQuick.Controls

// A pop-up picker over [{ value, text }] showing `value`; a choice calls
// chosen(). Set `label` to the text beside it.
LabelledComboBox {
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
}
