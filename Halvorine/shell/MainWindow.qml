import QtQuick
import Halvorine
import QtQuick.Controls

// One main window: onboarding until a library is open, then the three-column
// content. Each window has its own content and state.
ZeltoWindow {
    id: window
    required property var scenes

    width: 1100
    height: 700
    minimumWidth: Theme.minimumWindowWidth
    minimumHeight: Theme.minimumWindowHeight
    title: "Halvorine"

    // The menus' items are made the first time each menu opens: the first
    // frame does not wait for them. Their actions live on the window, so the
    // shortcuts work from the start.
    menuBar: MenuBar {
        Menu {
            id: appMenu
            title: qsTr("&Halvorine")
            delegate: ShortcutMenuItem { }
            onAboutToShow: {
                if (count > 0)
                    return
                // Made inside the menu's list, an item, so they are never
                // outside the scene; addItem then places them.
                addItem(aboutItem.createObject(appMenu.contentItem))
                addItem(updatesItem.createObject(appMenu.contentItem))
                addItem(separator.createObject(appMenu.contentItem))
                addAction(settingsAction)
                addItem(separator.createObject(appMenu.contentItem))
                addAction(quitAction)
            }
        }
        Menu {
            id: fileMenu
            title: qsTr("&File")
            delegate: ShortcutMenuItem { }
            onAboutToShow: {
                if (count > 0)
                    return
                addAction(newWindowAction)
                addAction(closeWindowAction)
            }
        }
        Menu {
            id: viewMenu
            objectName: "viewMenu"
            title: qsTr("&View")
            delegate: ShortcutMenuItem { }
            onAboutToShow: {
                if (count > 0)
                    return
                for (const action of window.screenActions)
                    addAction(action)
                addItem(separator.createObject(viewMenu.contentItem))
                addAction(focusSidebarAction)
            }
        }
    }
    // The screens by keyboard, as the sidebar orders them; CD Rip opens the
    // first disc's. None while the library opens or onboarding shows.
    readonly property WindowState windowState: content.item && content.item.windowState !== undefined
                                               ? content.item.windowState : null
    readonly property bool screensReachable: windowState !== null && !App.coordinator.opening
    readonly property var screenActions: [showMusicAction, showPlaylistsAction, showPodcastsAction,
                                          showDevicesAction, showMaintenanceAction, showCDRipAction]
    Action {
        id: showMusicAction
        objectName: "showMusicAction"
        text: qsTr("Music")
        shortcut: "Ctrl+1"
        enabled: window.screensReachable
        onTriggered: window.windowState.select(WindowState.Music)
    }
    Action {
        id: showPlaylistsAction
        objectName: "showPlaylistsAction"
        text: qsTr("Playlists")
        shortcut: "Ctrl+2"
        enabled: window.screensReachable
        onTriggered: window.windowState.select(WindowState.Playlists)
    }
    Action {
        id: showPodcastsAction
        objectName: "showPodcastsAction"
        text: qsTr("Podcasts")
        shortcut: "Ctrl+3"
        enabled: window.screensReachable
        onTriggered: window.windowState.select(WindowState.Podcasts)
    }
    Action {
        id: showDevicesAction
        objectName: "showDevicesAction"
        text: qsTr("Devices")
        shortcut: "Ctrl+4"
        enabled: window.screensReachable
        onTriggered: window.windowState.select(WindowState.Devices)
    }
    Action {
        id: showMaintenanceAction
        objectName: "showMaintenanceAction"
        text: qsTr("Maintenance")
        shortcut: "Ctrl+5"
        enabled: window.screensReachable
        onTriggered: window.windowState.select(WindowState.Library)
    }
    Action {
        id: showCDRipAction
        objectName: "showCDRipAction"
        text: qsTr("CD Rip")
        shortcut: "Ctrl+6"
        enabled: window.screensReachable && window.windowState.discs.length > 0
        onTriggered: window.windowState.select(WindowState.CdRip, window.windowState.discs[0])
    }
    Action {
        id: focusSidebarAction
        objectName: "focusSidebarAction"
        text: qsTr("Go to Sidebar")
        shortcut: "Ctrl+0"
        enabled: window.screensReachable
        onTriggered: {
            const bar = content.item.sidebar
            if (bar)
                bar.forceActiveFocus(Qt.ShortcutFocusReason)
        }
    }
    Component {
        id: aboutItem
        MenuItem {
            text: qsTr("About Halvorine")
            onTriggered: window.scenes.showAbout(window)
        }
    }
    Component {
        id: updatesItem
        MenuItem {
            objectName: "checkForUpdatesItem"
            text: qsTr("Check for Updates…")
            enabled: App.updater.canCheckForUpdates
            onTriggered: App.updater.checkForUpdates()
        }
    }
    Component { id: separator; MenuSeparator { } }
    Action {
        id: settingsAction
        text: qsTr("Settings…")
        shortcut: "Ctrl+,"
        onTriggered: window.scenes.showSettings(window)
    }
    Action {
        id: quitAction
        text: qsTr("Quit Halvorine")
        shortcut: "Ctrl+Q"
        onTriggered: Qt.quit()
    }
    Action {
        id: newWindowAction
        text: qsTr("New Window")
        shortcut: "Ctrl+N"
        onTriggered: window.scenes.openMainWindow()
    }
    Action {
        id: closeWindowAction
        text: qsTr("Close Window")
        shortcut: "Ctrl+W"
        onTriggered: window.close()
    }

    Loader {
        id: content
        objectName: "windowContent"
        anchors.fill: parent
        // While the library is read at start the content shows without it.
        sourceComponent: App.coordinator.isOnboarded && (App.coordinator.library || App.coordinator.opening)
                         ? mainContent : onboarding
    }
    // Keys typed meanwhile wait for it, then reach what has the keyboard.
    KeyHold {
        objectName: "keyHold"
        target: window
        holding: App.coordinator.opening
    }
    // Nothing to act on until the library is open: no click reaches the content.
    MouseArea {
        objectName: "openingShield"
        anchors.fill: content
        visible: App.coordinator.opening
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }
    Label {
        objectName: "openingWords"
        // Above the middle, clear of the view's own busy indicator there.
        anchors.horizontalCenter: content.horizontalCenter
        anchors.bottom: content.verticalCenter
        anchors.bottomMargin: Theme.spacing
        width: Math.min(implicitWidth, content.width - 4 * Theme.spacing)
        visible: App.coordinator.opening && text !== ""
        text: App.coordinator.openingWords
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        padding: Theme.spacing
        background: Rectangle { color: window.palette.window; border.color: window.palette.mid; radius: 4 }
    }

    // Compiled when first shown (once per library): the first frame of an
    // onboarded start does not wait for it.
    Component {
        id: onboarding
        Loader {
            focus: true
            source: "OnboardingView.qml"
            onLoaded: item.complete.connect(
                (path, copyFiles) => App.coordinator.completeOnboardingFromText(path, copyFiles))
        }
    }
    Component {
        id: mainContent
        ContentView { }
    }

    // Where this window is left is where the first window of the next run opens.
    function storeLayout() {
        if (visibility === Window.Windowed)
            App.settings.setWindowLayout("geometry", Qt.rect(x, y, width, height))
    }
    Timer {
        id: layoutStore
        interval: 500
        onTriggered: window.storeLayout()
    }
    onXChanged: layoutStore.restart()
    onYChanged: layoutStore.restart()
    onWidthChanged: layoutStore.restart()
    onHeightChanged: layoutStore.restart()

    // Live folder watching that stopped or could not start, and a save that
    // failed, say so here.
    StatusToast {
        objectName: "watchNoticeToast"
        text: content.sourceComponent === mainContent ? App.watchNotice : ""
        timeout: 20000
        maximumWidth: window.width - 48
        onExpired: App.watchNotice = ""
    }

    // A closed window goes away with its content, which stops the shared
    // watchers once no main window is left.
    onClosing: {
        storeLayout()
        destroy()
    }
}
