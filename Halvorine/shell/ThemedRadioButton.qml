import QtQuick
import QtQuick.Controls
import Halvorine

RadioButton {
    id: button
    ControlRing { control: button }
}
