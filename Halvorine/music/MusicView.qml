import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The music screen: the library as the songs table or the albums grid,
// narrowed by the search in its header. Made anew each time Music is chosen
// in the sidebar; it comes back in the mode, with the search, sort, scroll
// and highlighted rows it was left with in this window. A new window opens
// in the mode last used.
Item {
    id: screen
    objectName: "musicView"
    required property WindowState windowState
    // The folder import flow's controller, owned by the screen while shown.
    property QtObject importController: importHost.controller

    // 0 songs, 1 albums, in the picker's order.
    property int viewMode: windowState.kept("music.mode") !== undefined
                           ? windowState.kept("music.mode") : (App.settings.musicViewMode === "Songs" ? 0 : 1)
    property alias searchText: searchField.text
    readonly property TrackTableModel tracks: trackModel
    // Only the first table of a screen that came back highlights its rows again.
    property bool firstContent: true

    onViewModeChanged: {
        if (viewMode === 0)
            albumModel.clearSelectedAlbum()
        windowState.keep("music.mode", viewMode)
        App.settings.musicViewMode = viewMode === 0 ? "Songs" : "Albums"
    }
    onSearchTextChanged: windowState.keep("music.search", searchText)
    Component.onCompleted: {
        // Another window choosing a mode does not change this one.
        viewMode = viewMode
        const kept = windowState.kept("music.search")
        if (kept !== undefined)
            searchField.text = kept
        // The rows highlighted when the screen was left, unless the detail
        // shows a track they do not hold.
        const rows = windowState.kept("music.selection")
        if (rows !== undefined
                && (windowState.selectedTrackID === "" || trackModel.keptSelectionHolds(rows, windowState.selectedTrackID)))
            trackModel.restoreSelection(rows)
    }

    function chooseImportFolder() {
        if (screen.importController)
            screen.importController.chooseFolder(screen.windowState.library)
    }

    Shortcut {
        sequence: StandardKey.Find
        // Pressed while the library opens, it waits with the keys typed
        // around it (KeyHold) and acts in its turn.
        onActivated: {
            searchField.forceActiveFocus()
            searchField.selectAll()
        }
    }

    TrackTableModel {
        id: trackModel
        library: screen.windowState.library
        windowState: screen.windowState
        searchText: screen.searchText
        sortState: screen.windowState.kept("music.sort") !== undefined
                   ? screen.windowState.kept("music.sort") : [TrackTableModel.Title, true]
        onSortChanged: screen.windowState.keep("music.sort", sortState)
        onSelectionChanged: screen.windowState.keep("music.selection", keptSelection())
    }
    AlbumGroupModel {
        id: albumModel
        source: trackModel
        windowState: screen.windowState
        active: screen.viewMode === 1
        sortOption: screen.windowState.kept("music.albumSort") !== undefined
                    ? screen.windowState.kept("music.albumSort") : AlbumGroupModel.Artist
        onSortOptionChanged: screen.windowState.keep("music.albumSort", sortOption)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Pane {
            Layout.fillWidth: true
            clip: true
            leftPadding: 12
            rightPadding: 12
            topPadding: 8
            bottomPadding: 8
            RowLayout {
                id: headerRow
                width: parent.width
                spacing: 12

                SegmentedPicker {
                    id: modePicker
                    objectName: "viewModePicker"
                    labels: [qsTr("Songs"), qsTr("Albums")]
                    index: screen.viewMode
                    onPicked: (index) => screen.viewMode = index
                    Accessible.name: qsTr("View")
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    implicitWidth: searchRow.implicitWidth + 16
                    implicitHeight: searchRow.implicitHeight + 8
                    radius: 6
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.07)
                    // Where to type, at 3:1 in either palette; the accent while typing.
                    border.color: searchField.activeFocus ? Theme.accent : Theme.controlOutline
                    border.width: searchField.activeFocus ? 2 : 1
                    Row {
                        id: searchRow
                        anchors.centerIn: parent
                        spacing: 4
                        SymbolImage {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "magnifyingglass"
                            size: 14
                            opacity: 0.62
                        }
                        TextField {
                            id: searchField
                            objectName: "searchField"
                            Accessible.name: qsTr("Search songs")
                            // 180 wide, narrower only where the column cannot hold it.
                            width: Math.max(60, Math.min(180, headerRow.width - modePicker.width
                                                                - importButton.width - 3 * 12 - 60))
                            placeholderText: qsTr("Search")
                            background: null
                            padding: 2
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        ToolButton {
                            objectName: "clearSearch"
                            text: qsTr("Clear Search")
                            display: AbstractButton.IconOnly
                            visible: searchField.text.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            padding: 0
                            implicitWidth: 20
                            implicitHeight: 20
                            icon.source: "image://icon/" + Icons.name("xmark.circle.fill")
                            icon.width: 14
                            icon.height: 14
                            opacity: 0.62
                            background: null
                            onClicked: searchField.text = ""
                        }
                    }
                }
                // Keeps its words at the narrowest column; the search gives way.
                Button {
                    id: importButton
                    objectName: "importFolder"
                    text: qsTr("Import Folder…")
                    enabled: !(screen.windowState.library !== null && screen.windowState.library.tracksSavesDropped)
                    icon.source: "image://icon/" + Icons.name("folder.badge.plus")
                    onClicked: screen.chooseImportFolder()
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        Loader {
            id: content
            objectName: "musicContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: screen.viewMode === 0 ? songs : albums
            visible: !emptyLibrary.visible

            onLoaded: Qt.callLater(() => screen.firstContent = false)

            // Made the first time a search finds nothing, then kept.
            KeptLoader {
                anchors.fill: parent
                z: 1
                wanted: trackModel.ready && trackModel.count === 0 && screen.searchText.length > 0
                visible: wanted
                sourceComponent: ContentUnavailableView {
                    objectName: "noResults"
                    title: qsTr("No Results")
                    symbol: "magnifyingglass"
                    description: qsTr("No title, artist or album contains “%1”.").arg(screen.searchText)
                }
            }

            // A large library takes a moment to read, sort and group: an
            // empty grid would look like an empty library meanwhile.
            BusyIndicator {
                objectName: "musicLoading"
                anchors.centerIn: parent
                // The grid's first tiles may come before the index, even
                // before the library (saved by the last start): they end it.
                running: screen.viewMode === 1
                         ? albumModel.count === 0
                           && (screen.windowState.library === null || !trackModel.ready || trackModel.count > 0)
                         : screen.windowState.library === null || !trackModel.ready
                visible: running
            }
        }
        // Made the first time the library is found empty, then kept.
        KeptLoader {
            id: emptyLibrary
            Layout.fillWidth: true
            Layout.fillHeight: true
            wanted: trackModel.ready && trackModel.count === 0 && screen.searchText.length === 0
            visible: wanted
            sourceComponent: ContentUnavailableView {
                objectName: "emptyLibrary"
                // An import into a session whose saves are dropped would be lost.
                readonly property bool notOpened: screen.windowState.library !== null
                                                  && screen.windowState.library.tracksSavesDropped
                title: notOpened ? qsTr("Library Not Opened") : qsTr("No Music Yet")
                symbol: "music.note"
                description: notOpened ? screen.windowState.library.notOpenedWords
                                       : qsTr("Import a folder of music files to add them to your library.")
                actionText: notOpened ? "" : qsTr("Import Folder…")
                onActionTriggered: screen.chooseImportFolder()
            }
        }
    }

    Component {
        id: songs
        SongsView {
            model: trackModel
            windowState: screen.windowState
            keepsSelection: screen.firstContent
            columnShares: screen.windowState.songColumnShares
            onColumnSharesEdited: (shares) => {
                screen.windowState.songColumnShares = shares
                App.settings.setWindowLayout("songColumns", shares)
            }
        }
    }
    Component {
        id: albums
        AlbumsView {
            model: albumModel
            library: screen.windowState.library
            windowState: screen.windowState
        }
    }

    ImportReviewHost {
        id: importHost
        anchors.fill: parent
        library: screen.windowState.library
        showsToast: false
    }

    StatusToast {
        id: importToast
        objectName: "musicImportToast"
        // Over the content, below the header, so the search box stays usable.
        parent: content
        readonly property bool complete: screen.importController !== null && screen.importController.importComplete
        // A cancel says it stopped and how far it got, as the review does.
        text: complete ? screen.importController.toastText : ""
        onCompleteChanged: if (complete) importToastTimer.restart()
    }
    Timer {
        id: importToastTimer
        interval: 2500
        onTriggered: if (screen.importController) screen.importController.importComplete = false
    }
}
