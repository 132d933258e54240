import QtQuick
import QtQuick.Controls
import Halvorine

Switch {
    id: button
    ControlRing { control: button }
}
