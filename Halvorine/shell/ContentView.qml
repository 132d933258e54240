import QtQuick
import Halvorine
import QtQuick.Controls

// The main window's content: sidebar, content column and detail column,
// decided by this window's WindowState.
Item {
    id: contentView
    readonly property WindowState windowState: winState

    WindowState { id: winState }

    Component.onCompleted: {
        const shares = App.settings.windowLayout("songColumns")
        if (shares && shares.length === 3)
            winState.songColumnShares = shares
        const split = App.settings.windowLayout("split")
        if (split)
            columns.restoreState(split)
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
        anchors.top: noticeBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        orientation: Qt.Horizontal
        // Dividers stay where they were dragged, in this window and the next start.
        onResizingChanged: if (!resizing) App.settings.setWindowLayout("split", saveState())
        // A small window narrows the side columns first, so the songs table keeps its columns.
        readonly property bool narrow: width < 900

        SidebarView {
            SplitView.preferredWidth: columns.narrow ? 170 : 210
            SplitView.minimumWidth: 170
            SplitView.maximumWidth: 320
            windowState: winState
        }

        Loader {
            id: contentColumn
            objectName: "contentColumn"
            // The list grows with the window; the detail keeps its width.
            SplitView.fillWidth: true
            SplitView.minimumWidth: 300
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

        KeyedLoader {
            id: detailColumn
            objectName: "detailColumn"
            SplitView.preferredWidth: columns.narrow ? 240 : 290
            SplitView.minimumWidth: 240
            key: {
                switch (winState.detail) {
                case WindowState.Track: return "track:" + winState.selectedTrackID
                case WindowState.Album: return "album:" + winState.selectedAlbumID
                case WindowState.Episode: return "episode:" + winState.selectedEpisodeID
                case WindowState.Device: return "device:" + winState.selectedDeviceID
                default: return "detail:" + winState.detail
                }
            }
            sourceComponent: {
                switch (winState.detail) {
                case WindowState.Track: return trackDetail
                case WindowState.Album: return albumDetail
                case WindowState.Episode: return episodeDetail
                case WindowState.Device: return deviceDetail
                case WindowState.NoDeviceSelected: return noDeviceSelected
                case WindowState.NoEpisodeSelected: return noEpisodeSelected
                case WindowState.SelectTrackOrAlbum: return selectTrackOrAlbum
                case WindowState.SelectTrack: return selectTrack
                default: return null
                }
            }
        }
    }

    Component { id: musicScreen; MusicView { windowState: winState } }
    // The other screens are compiled the first time they are shown: the
    // window's first frame does not wait for them.
    Component {
        id: playlistsScreen
        Loader { focus: true; Component.onCompleted: setSource("PlaylistsView.qml", { windowState: winState }) }
    }
    Component {
        id: podcastsScreen
        Loader { focus: true; Component.onCompleted: setSource("PodcastsView.qml", { windowState: winState }) }
    }
    Component {
        id: devicesScreen
        Loader { focus: true; Component.onCompleted: setSource("DeviceSyncView.qml", { windowState: winState }) }
    }
    Component {
        id: maintenanceScreen
        Loader { focus: true; Component.onCompleted: setSource("LibraryMaintenanceView.qml", { windowState: winState }) }
    }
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

    Component { id: trackDetail; TrackDetailView { windowState: winState } }
    Component { id: albumDetail; AlbumDetailView { windowState: winState } }
    Component { id: episodeDetail; EpisodeDetailView { windowState: winState } }
    Component { id: deviceDetail; DeviceDetailView { windowState: winState } }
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
