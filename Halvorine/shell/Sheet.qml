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
    // Placed over the window's content, centred below its menu bar, which
    // stays in sight and unobstructed.
    parent: Overlay.overlay
    readonly property real menuBarHeight: ApplicationWindow.menuBar && ApplicationWindow.menuBar.visible
                                          ? ApplicationWindow.menuBar.height : 0
    readonly property real roomHeight: parent ? parent.height - menuBarHeight - 2 * Theme.padding : 0
    // The height a sheet asks for. It gets at most the room below the menu
    // bar less a margin, so a sheet whose content scrolls stays whole in a
    // small window.
    property real preferredHeight: implicitHeight
    height: parent ? Math.min(preferredHeight, roomHeight) : preferredHeight
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: menuBarHeight + Theme.padding + Math.max(0, Math.round((roomHeight - height) / 2))

    // The title, in from the edges as far as the content is.
    header: Label {
        objectName: "sheetTitle"
        visible: sheet.title.length > 0
        text: sheet.title
        textFormat: Text.PlainText
        font: Theme.headlineFont
        elide: Text.ElideRight
        leftPadding: Math.max(sheet.leftPadding, Theme.padding)
        rightPadding: Math.max(sheet.rightPadding, Theme.padding)
        topPadding: Math.max(sheet.topPadding, Theme.padding)
        bottomPadding: 0
    }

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

    // The accepting button of a button box becomes the highlighted one, and
    // every highlighted button gets the default button's fill, on which its
    // text reads (Fusion only outlines it, or lightens an accent fill).
    function markDefaultButton() {
        if (footer && footer.itemAt !== undefined) {
            for (let i = 0; i < footer.count; ++i) {
                const button = footer.itemAt(i)
                if (button && button.DialogButtonBox.buttonRole === DialogButtonBox.AcceptRole)
                    button.highlighted = true
            }
        }
        for (const root of [header, contentItem, footer])
            fillHighlighted(root)
    }
    function fillHighlighted(item) {
        if (!item)
            return
        if (item.highlighted === true && item.flat === false && item.palette !== undefined
                && !(item.background && item.background.defaultFill === true)) {
            item.palette.buttonText = Theme.palette.highlightedText
            item.palette.disabled.buttonText = disabledColors.buttonText
            item.background = defaultFill.createObject(item, { control: item })
        }
        for (let i = 0; i < item.children.length; ++i)
            fillHighlighted(item.children[i])
    }
    Component {
        id: defaultFill
        DefaultButtonFill { }
    }
    readonly property SystemPalette disabledColors: SystemPalette { colorGroup: SystemPalette.Disabled }

    // Return where nothing else takes it (WindowKeys): the highlighted
    // button, when it can be used. Returns whether one was pressed.
    function pressDefaultButton() {
        const button = defaultButtonIn(footer) || defaultButtonIn(contentItem) || defaultButtonIn(header)
        if (!button)
            return false
        button.clicked()
        return true
    }
    function defaultButtonIn(item) {
        if (!item || !item.visible)
            return null
        if (item.highlighted === true && item.flat === false && item.clicked !== undefined)
            return item.enabled ? item : null
        for (let i = 0; i < item.children.length; ++i) {
            const found = defaultButtonIn(item.children[i])
            if (found)
                return found
        }
        return null
    }
    Component.onCompleted: markDefaultButton()
    onAboutToShow: markDefaultButton()
}
