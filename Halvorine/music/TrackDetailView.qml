import QtQuick
import QtQuick.Controls
import Halvorine

// The detail column for the selected track: the reading view, and the
// editor behind "Edit". Its controller belongs to this one track; the
// window makes a new view for another track, which drops unsaved edits.
Item {
    id: root
    required property WindowState windowState
    readonly property TrackEditorController editor: controller
    readonly property string title: controller.title

    TrackEditorController {
        id: controller
        windowState: root.windowState
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        Item {
            width: scroll.availableWidth
            implicitHeight: controller.isEditing ? editing.implicitHeight : reading.implicitHeight

            TrackDetailReading {
                id: reading
                objectName: "trackReading"
                width: parent.width
                editor: controller
                opacity: controller.isEditing ? 0 : 1
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
            }
            TrackEditorForm {
                id: editing
                objectName: "trackEditor"
                width: parent.width
                editor: controller
                opacity: controller.isEditing ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
            }
        }
    }
}
