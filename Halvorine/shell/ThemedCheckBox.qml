import QtQuick
import QtQuick.Controls
import Halvorine

CheckBox {
    id: box
    ControlRing { control: box }
}
