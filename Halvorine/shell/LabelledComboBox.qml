import QtQuick
import QtQuick.Controls

// A pop-up picker as a screen reader should read it: named by what it
// chooses (`label`, the text beside it), its choice read from the field
// inside it, which a screen reader takes as a combo box's value. Qt 6.4
// would name the box by its choice alone.
ComboBox {
    id: picker
    property string label

    Accessible.name: label
    Component.onCompleted: if (contentItem) contentItem.Accessible.name = Qt.binding(() => picker.displayText)
}
