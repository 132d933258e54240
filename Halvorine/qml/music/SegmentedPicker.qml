import QtQuick
import Halvorine
import QtQuick.Controls

// Joined buttons, one per label, exactly one checked; `index` is the choice.
Row {
    id: picker
    property var labels: []
    property int index: 0
    signal picked(int index)

    spacing: 0
    Repeater {
        model: picker.labels
        Button {
            required property int index
            required property string modelData
            objectName: "segment" + modelData
            text: modelData
            checkable: true
            checked: picker.index === index
            flat: false
            focusPolicy: Qt.NoFocus
            onClicked: {
                checked = Qt.binding(() => picker.index === index)
                if (picker.index !== index) {
                    picker.index = index
                    picker.picked(index)
                }
            }
        }
    }
}
