pragma Singleton
import QtQuick

// The keys every list answers to alike: arrows, Home, End and the page keys
// move its current row, Return opens or plays it as a double click would,
// and the Menu key or Shift+F10 opens its menu.
QtObject {
    // The row `event` moves to from `current` (-1 when there is none) among
    // `count` rows, `page` of them to a page; -1 when the key moves nothing.
    function target(event, current, count, page) {
        if (count <= 0)
            return -1
        const from = Math.min(current, count - 1)
        let to
        switch (event.key) {
        case Qt.Key_Up: to = from < 0 ? 0 : from - 1; break
        case Qt.Key_Down: to = from + 1; break
        case Qt.Key_Home: to = 0; break
        case Qt.Key_End: to = count - 1; break
        case Qt.Key_PageUp: to = from - Math.max(1, page); break
        case Qt.Key_PageDown: to = Math.max(from, 0) + Math.max(1, page); break
        default: return -1
        }
        return Math.max(0, Math.min(count - 1, to))
    }
    // The rows a list of `rowHeight` rows shows at once, less one.
    function pageRows(view, rowHeight) {
        return Math.max(1, Math.floor(view.height / Math.max(1, rowHeight)) - 1)
    }
    function isActivate(event) {
        return event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    }
    function isMenu(event) {
        return event.key === Qt.Key_Menu
            || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier) !== 0)
    }
}
