import QtQuick
import Halvorine

// The application's scenes: main windows (one at start, more with "New
// Window"), the one settings window, and the about and update windows.
QtObject {
    id: root

    property Component mainWindowComponent: Component { MainWindow { scenes: root } }
    // The other windows are made the first time they are asked for: the
    // first frame of the main window does not wait for them.
    property var settingsWindow: null
    property var aboutWindow: null
    property var updateResultWindow: null

    function made(file) {
        const component = Qt.createComponent(file)
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        return component.createObject(root)
    }

    // The open main windows, held here: a window nothing refers to is taken
    // by the next garbage collection.
    property var mainWindows: []

    // The first window of a run opens where the last one was left.
    function openMainWindow(restoresLayout) {
        const stored = restoresLayout === true ? App.settings.windowLayout("geometry") : undefined
        const place = stored && stored.width > 0 && stored.height > 0
                      ? { x: stored.x, y: stored.y, width: stored.width, height: stored.height } : {}
        const window = mainWindowComponent.createObject(null, place)
        mainWindows.push(window)
        window.closing.connect(() => { mainWindows = mainWindows.filter(w => w !== window) })
        window.show()
        return window
    }
    // Over the main window that asked, else the newest one.
    function showSettings(over) {
        if (!settingsWindow)
            settingsWindow = made("SettingsWindow.qml")
        settingsWindow.showOver(over ? over : mainWindows[mainWindows.length - 1])
    }
    function showAbout(over) {
        if (!aboutWindow)
            aboutWindow = made("AboutWindow.qml")
        aboutWindow.showOver(over ? over : mainWindows[mainWindows.length - 1])
    }

    property Connections updates: Connections {
        target: App.updater
        function onCheckFinished(outcome, latestVersion, downloadPage) {
            if (!root.updateResultWindow)
                root.updateResultWindow = root.made("UpdateResultWindow.qml")
            root.updateResultWindow.present(outcome, latestVersion, downloadPage)
        }
    }

    Component.onCompleted: openMainWindow(true)
}
