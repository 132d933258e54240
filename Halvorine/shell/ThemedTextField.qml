import QtQuick
import QtQuick.Controls
import Halvorine

TextField {
    id: field
    ControlRing {
        control: field
        target: field.background
        focusShown: field.activeFocus
    }
}
