import QtQuick
import Halvorine

// Keeps where a list was scrolled to in the window while its screen is away,
// and scrolls the list made anew there again once its rows are in.
QtObject {
    id: keeper
    required property Flickable view
    property WindowState windowState
    required property string key
    // False while the rows are still coming (a large library being sorted).
    property bool ready: true

    property bool pending: true
    function restore() {
        if (!pending || !ready || view === null || windowState === null)
            return
        pending = false
        const wanted = windowState.kept(key)
        if (typeof wanted !== "number" || wanted <= 0)
            return
        view.forceLayout()
        view.contentY = view.originY + Math.max(0, Math.min(wanted, view.contentHeight - view.height))
    }
    onReadyChanged: if (ready) Qt.callLater(restore)
    Component.onCompleted: Qt.callLater(restore)

    property Connections watch: Connections {
        target: keeper.view
        // The person scrolled first: that is where the list stays.
        function onMovementStarted() { keeper.pending = false }
        function onContentYChanged() {
            if (!keeper.pending && keeper.view.visible && keeper.windowState !== null)
                keeper.windowState.keep(keeper.key, keeper.view.contentY - keeper.view.originY)
        }
    }
}
