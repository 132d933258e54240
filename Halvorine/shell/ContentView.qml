import QtQuick
import Halvorine
import QtQuick.Controls

// The main window's content: sidebar, content column and detail column,
// decided by this window's WindowState.
Item {
    id: contentView
    readonly property WindowState windowState: winState
    readonly property Item sidebar: sidebarColumn

    WindowState { id: winState }

    Component.onCompleted: {
        const shares = App.settings.windowLayoutNumbers("songColumns")
        if (shares.length === 3 && shares.every(share => share > 0))
            winState.songColumnShares = shares
        columns.screenShown()
        winState.shown()
    }
    Component.onDestruction: winState.hidden()

    LibraryNoticeBar {
        id: noticeBar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: implicitHeight
        windowState: winState
    }

    SplitView {
        id: columns
        objectName: "columnSplit"
        // Holds the keyboard for a moment when the item that had it goes
        // with a screen: read as the screen shown, not as an unnamed panel.
        Accessible.name: ({
            [WindowState.Music]: qsTr("Music"),
            [WindowState.Playlists]: qsTr("Playlists"),
            [WindowState.Podcasts]: qsTr("Podcasts"),
            [WindowState.Devices]: qsTr("Devices"),
            [WindowState.Library]: qsTr("Maintenance"),
            [WindowState.CdRip]: qsTr("CD Rip"),
        })[winState.selection] || qsTr("Halvorine")
        anchors.top: noticeBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        orientation: Qt.Horizontal

        // Each screen's columns: which one takes the room left over, the
        // widths they start with and the least each needs for its controls
        // (Theme.columnPlans). The sidebar has one width on every screen;
        // widths the person drags are kept, the sidebar's for all screens and
        // the others per screen, in this window and at the next start.
        readonly property var plan: Theme.columnPlan(winState.content)
        property var wanted: plan.widths
        property real wantedSidebar: {
            const stored = App.settings.columnWidths("sidebar")
            return stored.length === 1 ? stored[0] : Theme.sidebar.width
        }
        // A detail with nothing in it at all is closed; one that only asks
        // for a choice gives its room to the list where the window is narrow.
        readonly property bool detailEmpty: winState.detail === WindowState.Empty
        readonly property bool detailPlaceholder: winState.detail === WindowState.SelectTrackOrAlbum
                                                  || winState.detail === WindowState.SelectTrack
                                                  || winState.detail === WindowState.NoEpisodeSelected
                                                  || winState.detail === WindowState.NoDeviceSelected

        function screenShown() {
            const stored = App.settings.columnWidths(plan.key)
            wanted = stored.length === 3 ? stored : plan.widths
            fit()
            // The split does not always take a width set while the screen
            // changes, so once more after that.
            Qt.callLater(fit)
        }
        // The sidebar keeps its width unless the window is too narrow for
        // what the widest screen needs beside it, so it stands still when
        // the screen changes. When the window is too narrow for what the
        // content and detail want, the one that does not fill gives way
        // first, down to its minimum, so the column that fills keeps the
        // width its screen starts with (a track list stays readable); only
        // then does it shrink to its own minimum. What they wanted comes back
        // when the window grows again. The split itself always lets the
        // content column take up the rest (it does not follow a change of
        // which column fills), so a screen whose detail fills gets the
        // detail's width set to what is left.
        function fit() {
            const fill = plan.fill
            const sidebar = Math.max(plan.minimums[0], Math.min(wantedSidebar, plan.maximums[0],
                                                                width - 2 - Theme.widestScreenMinimum))
            let room = width - sidebar - 2 * 2
            const widths = [sidebar, 0, 0]
            for (const i of [1, 2])
                widths[i] = Math.max(plan.minimums[i], i === fill ? plan.widths[i] : wanted[i])
            // The rip screen's detail has nothing to offer until a track is
            // chosen: its room goes to the track list.
            const closed = fill !== 2 && (detailEmpty || (detailPlaceholder && (plan.key === "cdRip"
                                                                                 || widths[1] + widths[2] > room)))
            if (closed) {
                widths[2] = 0
                room += 2
            }
            let over = widths[1] + widths[2] - room
            for (const i of [1, 2].filter(at => at !== fill && !(closed && at === 2)).concat([fill])) {
                if (over <= 0)
                    break
                const give = Math.min(over, widths[i] - plan.minimums[i])
                widths[i] -= give
                over -= give
            }
            widths[fill] += Math.max(0, -over)
            detailColumn.visible = !closed
            sidebarColumn.SplitView.preferredWidth = widths[0]
            detailColumn.SplitView.preferredWidth = widths[2]
            columns.ensurePolished()
        }
        onPlanChanged: screenShown()
        onDetailEmptyChanged: fit()
        onDetailPlaceholderChanged: fit()
        onWidthChanged: Qt.callLater(fit)
        onResizingChanged: {
            if (resizing)
                return
            if (Math.abs(sidebarColumn.width - wantedSidebar) >= 1) {
                wantedSidebar = sidebarColumn.width
                App.settings.setColumnWidths("sidebar", [wantedSidebar])
            }
            wanted = [sidebarColumn.width, contentColumn.width,
                      detailColumn.visible ? detailColumn.width : wanted[2]]
            App.settings.setColumnWidths(plan.key, wanted)
        }

        SidebarView {
            id: sidebarColumn
            objectName: "sidebarColumn"
            SplitView.minimumWidth: columns.plan.minimums[0]
            SplitView.maximumWidth: columns.plan.maximums[0]
            windowState: winState
        }

        Loader {
            id: contentColumn
            objectName: "contentColumn"
            clip: true
            SplitView.fillWidth: true
            SplitView.minimumWidth: columns.plan.minimums[1]
            sourceComponent: {
                switch (winState.content) {
                case WindowState.Music: return musicScreen
                case WindowState.Playlists: return playlistsScreen
                case WindowState.Podcasts: return podcastsScreen
                case WindowState.Devices: return devicesScreen
                case WindowState.Maintenance: return maintenanceScreen
                case WindowState.CdRip: return ripScreen
                default: return selectAnItem
                }
            }
        }

        Loader {
            id: detailColumn
            objectName: "detailColumn"
            clip: true
            SplitView.minimumWidth: columns.plan.minimums[2]
            // The view is made anew whenever the key changes, so state kept
            // inside the old one (an unsaved edit, a loaded picture) goes with it.
            readonly property string key: {
                switch (winState.detail) {
                case WindowState.Track: return "track:" + winState.selectedTrackID
                case WindowState.Album: return "album:" + winState.selectedAlbumID
                case WindowState.Episode: return "episode:" + winState.selectedEpisodeID
                case WindowState.Device: return "device:" + winState.selectedDeviceID
                default: return "detail:" + winState.detail
                }
            }
            onKeyChanged: show()
            // The key's first value has usually shown the view already: it
            // is not made twice.
            Component.onCompleted: if (item === null) show()

            // The detail views are compiled the first time they are shown.
            function show() {
                switch (winState.detail) {
                case WindowState.Track: return showView("TrackDetailView.qml")
                case WindowState.Album: return showView("AlbumDetailView.qml")
                case WindowState.Episode: return showView("EpisodeDetailView.qml")
                case WindowState.Device: return showView("DeviceDetailView.qml")
                case WindowState.NoDeviceSelected: return showComponent(noDeviceSelected)
                case WindowState.NoEpisodeSelected: return showComponent(noEpisodeSelected)
                case WindowState.SelectTrackOrAlbum: return showComponent(selectTrackOrAlbum)
                case WindowState.SelectTrack: return showComponent(selectTrack)
                default: return showComponent(null)
                }
            }
            function showView(file) {
                sourceComponent = null
                source = ""
                setSource(file, { windowState: winState })
            }
            function showComponent(component) {
                source = ""
                sourceComponent = null
                sourceComponent = component
            }
        }
    }

    Component { id: musicScreen; MusicView { windowState: winState } }
    // The screens' loader is a file of its own: as an inline component
    // (made here through Component) it crashed Qt 6.4 now and then when a
    // window was torn down.
    Component { id: playlistsScreen; ScreenLoader { file: "PlaylistsView.qml"; screenState: winState } }
    Component { id: podcastsScreen; ScreenLoader { file: "PodcastsView.qml"; screenState: winState } }
    Component { id: devicesScreen; ScreenLoader { file: "DeviceSyncView.qml"; screenState: winState } }
    Component { id: maintenanceScreen; ScreenLoader { file: "LibraryMaintenanceView.qml"; screenState: winState } }
    Component {
        id: ripScreen
        Loader {
            focus: true
            Component.onCompleted: setSource("CDRipView.qml", {
                controller: Qt.binding(() => winState.ripController),
                bsdName: Qt.binding(() => winState.selectedDisc),
                library: Qt.binding(() => winState.library)
            })
            onLoaded: item.done.connect(() => winState.ripDone())
        }
    }
    Component { id: selectAnItem; SecondaryText { text: qsTr("Select an item") } }

    Component {
        id: noDeviceSelected
        ContentUnavailableView {
            title: qsTr("No Device Selected")
            symbol: "externaldrive"
            description: qsTr("Choose a device from the list.")
        }
    }
    Component {
        id: noEpisodeSelected
        ContentUnavailableView {
            title: qsTr("No Episode Selected")
            symbol: "mic"
            description: qsTr("Choose an episode from the list.")
        }
    }
    Component { id: selectTrackOrAlbum; SecondaryText { text: qsTr("Select a track or album") } }
    Component { id: selectTrack; SecondaryText { text: qsTr("Select a track") } }

    // The device profile editor, for a new profile or the one being edited;
    // compiled when first opened.
    Loader {
        objectName: "deviceProfileEditorLoader"
        active: winState.showingNewDeviceSheet || winState.editingDeviceProfileID.length > 0
        onActiveChanged: {
            if (active) {
                setSource("DeviceProfileEditorSheet.qml", {
                    windowState: winState,
                    profileID: Qt.binding(() => winState.editingDeviceProfileID)
                })
            } else {
                source = ""
            }
        }
        onLoaded: {
            item.closed.connect(() => winState.closeDeviceProfileEditor())
            item.open()
        }
    }
}
