import QtQuick
import QtQuick.Controls
import Halvorine

// A modal sheet as every screen shows one: the window dimmed behind it, a
// soft shadow around it, and the button that accepts it drawn prominent
// (sheets with buttons of their own mark theirs `highlighted`).
Dialog {
    id: sheet
    modal: true
    Overlay.modal: Rectangle { color: Theme.sheetDim }

    background: Rectangle {
        color: sheet.palette.window
        border.color: Theme.separator
        radius: 6
        Repeater {
            model: 4
            Rectangle {
                required property int index
                z: -1
                anchors.fill: parent
                anchors.margins: -(index + 1) * 2
                radius: 6 + (index + 1) * 2
                color: "transparent"
                border.width: 2
                border.color: Qt.rgba(0, 0, 0, Theme.dark ? 0.22 - index * 0.05 : 0.12 - index * 0.03)
            }
        }
    }

    function markDefaultButton() {
        if (!footer || footer.itemAt === undefined)
            return
        for (let i = 0; i < footer.count; ++i) {
            const button = footer.itemAt(i)
            if (button && button.DialogButtonBox.buttonRole === DialogButtonBox.AcceptRole)
                button.highlighted = true
        }
    }
    Component.onCompleted: markDefaultButton()
    onAboutToShow: markDefaultButton()
}
