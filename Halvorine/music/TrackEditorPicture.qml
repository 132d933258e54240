import QtQuick
import QtQuick.Controls
import Halvorine

// The cover to save, with "Click to change" across its foot. A click
// chooses a picture file; the context menu also pastes one.
Item {
    id: picture
    objectName: "editorPicture"
    required property TrackEditorController editor
    implicitWidth: 180
    implicitHeight: 180
    readonly property bool effects: GraphicsInfo.api !== GraphicsInfo.Software
                                    && GraphicsInfo.api !== GraphicsInfo.Unknown
    // The rounded corners' shape, for the effect (Theme.coverMask, which
    // the cover inside asks for).
    readonly property Item cornerMaskShape: cornerMask
    // By the keyboard: Return or Space chooses a file, Ctrl+V pastes, the
    // Menu key or Shift+F10 opens the menu.
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Change cover")
    Keys.onPressed: (event) => {
        if (ListKeys.isActivate(event) || event.key === Qt.Key_Space)
            chooser.open()
        else if (event.matches(StandardKey.Paste))
            picture.editor.pasteArtwork()
        else if (ListKeys.isMenu(event))
            pictureMenu.popup(picture, 0, picture.height)
        else
            return
        event.accepted = true
    }
    FocusRing {
        shown: picture.activeFocus
        radius: 8
        anchors.margins: -3
    }

    Item {
        id: clipped
        anchors.fill: parent
        // A shader effect: the software renderer would draw nothing at all.
        layer.enabled: picture.effects && Theme.coverMask !== null
        layer.effect: Theme.coverMask

        ArtworkView {
            objectName: "editorCover"
            anchors.fill: parent
            source: picture.editor.editArtworkSource
            maxSize: 180
            cornerRadius: 8
            placeholderSymbol: "music.note"
            showShadow: false
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: hint.implicitHeight + 8
            color: Qt.rgba(0, 0, 0, 0.45)
            Label {
                id: hint
                anchors.centerIn: parent
                text: qsTr("Click to change")
                textFormat: Text.PlainText
                font: Qt.font({ pointSize: Theme.baseSize * 0.75 })
                color: "white"
            }
        }
    }

    // In the scene (hidden) so the effect can render it.
    Rectangle {
        id: cornerMask
        width: clipped.width
        height: clipped.height
        radius: 8
        visible: false
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onClicked: (mouse) => {
            picture.forceActiveFocus()
            if (mouse.button === Qt.RightButton)
                pictureMenu.popup()
            else
                chooser.open()
        }
    }

    Menu {
        id: pictureMenu
        MenuItem {
            text: qsTr("Choose Image…")
            onTriggered: chooser.open()
        }
        MenuItem {
            text: qsTr("Paste from Clipboard")
            onTriggered: picture.editor.pasteArtwork()
        }
    }

    // The shared file panel, made the first time an image is asked for.
    Loader {
        id: chooserLoader
        active: false
        sourceComponent: FolderPanel {
            objectName: "coverChooser"
            mode: FolderPanel.OpenFile
            title: qsTr("Choose Image")
            nameFilters: ["*.jpg", "*.jpeg", "*.png", "*.tif", "*.tiff"]
            onChosen: (file) => picture.editor.chooseArtworkFile(file)
        }
    }
    // Opens in the track's own folder, where covers usually are.
    QtObject {
        id: chooser
        function open() {
            chooserLoader.active = true
            chooserLoader.item.openAt(FolderChoice.nearestFolder(picture.editor.path), "", false)
        }
    }
}
