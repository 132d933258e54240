import QtQuick
import QtQuick.Controls
import Halvorine

TextField {
    id: field
    // A text longer than the field shows its start until the field is typed
    // in, not its end cut mid-word.
    autoScroll: activeFocus
    // Named for a screen reader by what it asks for, unless named otherwise.
    Accessible.name: placeholderText
    ControlRing {
        control: field
        target: field.background
        focusShown: field.activeFocus
        bothPalettes: true
    }
}
