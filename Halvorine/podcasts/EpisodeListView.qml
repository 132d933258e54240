import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The chosen podcast's episodes, newest first, under a header with its
// artwork, count and last fetch, and a filter. Made anew for each podcast.
Item {
    id: view
    objectName: "episodeListView"
    required property WindowState windowState
    required property string podcastId
    property bool showingSyncSettings: false

    // The pane can be narrower than the header and the filter would like.
    clip: true

    EpisodeListModel {
        id: episodes
        objectName: "episodeListModel"
        library: view.windowState.library
        windowState: view.windowState
        podcastId: view.podcastId
        // The filter this podcast was left with, when the screen comes back to it.
        filter: {
            const kept = view.windowState.kept("podcasts.episodeFilter")
            return kept !== undefined && kept[0] === view.podcastId ? kept[1] : 0
        }
        onFilterChanged: view.windowState.keep("podcasts.episodeFilter", [view.podcastId, filter])
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.maximumWidth: view.width - 2 * Theme.padding
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 12

            PodcastArtwork {
                objectName: "headerArtwork"
                Layout.alignment: Qt.AlignTop
                source: episodes.artworkSource
                size: 72
                radius: 10
                placeholderRadius: 8
                symbolSize: 28
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4
                Label {
                    objectName: "podcastTitle"
                    Layout.fillWidth: true
                    text: episodes.podcastTitle
                    textFormat: Text.PlainText
                    font: Theme.headlineFont
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "episodeCount"
                    text: episodes.countText
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                }
                Label {
                    objectName: "updatedLine"
                    visible: text.length > 0
                    text: episodes.updatedText
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.tertiary
                }
                Label {
                    objectName: "feedCutLine"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: episodes.feedCutText
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
            }
            ToolButton {
                objectName: "syncSettingsButton"
                Layout.alignment: Qt.AlignTop
                flat: true
                display: AbstractButton.IconOnly
                text: qsTr("Sync Settings")
                icon.source: "image://icon/" + Icons.name("slider.horizontal.3")
                icon.width: 16
                icon.height: 16
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Sync Settings")
                onClicked: view.showingSyncSettings = true
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        SegmentedPicker {
            objectName: "episodeFilter"
            Layout.maximumWidth: view.width - 2 * Theme.padding
            clip: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            Accessible.name: qsTr("Filter")
            labels: [qsTr("All"), qsTr("Downloaded"), qsTr("Unplayed")]
            index: episodes.filter
            onPicked: i => episodes.filter = i
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.maximumWidth: view.width
            Layout.fillHeight: true

        ListView {
            id: list
            objectName: "episodeList"
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Episodes")
            anchors.fill: parent
            clip: true
            reuseItems: true
            keyNavigationEnabled: false
            // Taken once the list is made: focus given while it is made
            // is told to a screen reader before its role and name are set.
            Component.onCompleted: focus = true
            activeFocusOnTab: true
            // With no current row yet, the list itself is ringed.
            FocusRing {
                parent: list
                shown: list.activeFocus && list.currentIndex < 0
            }
            topMargin: 6
            bottomMargin: 6
            leftMargin: 8
            rightMargin: 8
            model: episodes
            readonly property string selectedId: view.windowState.selectedEpisodeID
            currentIndex: selectedId.length > 0 && episodes.count >= 0 ? episodes.rowOf(selectedId) : -1
            ScrollBar.vertical: ScrollBar {}
            onCurrentIndexChanged: {
                if (currentItem && currentItem.episodeId !== selectedId)
                    episodes.select(currentItem.episodeId)
            }
            KeptScroll {
                view: list
                windowState: view.windowState
                key: "podcasts.episodes.y:" + view.podcastId
                ready: episodes.ready
            }

            // The chosen episode is the current row, shown in the detail.
            Keys.onPressed: (event) => {
                const to = ListKeys.target(event, currentIndex, count, ListKeys.pageRows(list, 48))
                if (to >= 0) {
                    positionViewAtIndex(to, ListView.Contain)
                    const item = itemAtIndex(to)
                    if (item)
                        episodes.select(item.episodeId)
                } else if (ListKeys.isActivate(event) && currentItem) {
                    episodes.select(currentItem.episodeId)
                } else if (ListKeys.isMenu(event) && currentItem) {
                    positionViewAtIndex(currentIndex, ListView.Contain)
                    episodeMenu.popupFor(currentItem.episodeId, currentItem.played,
                                         currentItem.form === EpisodeDownload.Downloaded, currentItem)
                } else {
                    return
                }
                event.accepted = true
            }

            delegate: EpisodeRow {
                id: episodeRow
                width: ListView.view.width - 16
                highlighted: episodeId === list.selectedId
                onClicked: {
                    list.forceActiveFocus()
                    episodes.select(episodeId)
                }
                onMenuRequested: episodeMenu.popupFor(episodeId, played, form === EpisodeDownload.Downloaded, null)
                onDownloadRequested: episodes.download(episodeId)
                FocusRing {
                    shown: list.activeFocus && episodeRow.ListView.isCurrentItem
                    onFill: episodeRow.highlighted
                    radius: 5
                }
            }

        }
        ContentUnavailableView {
            objectName: "noEpisodes"
            anchors.fill: parent
            // Not while a large podcast's episodes are being sorted.
            visible: list.count === 0 && episodes.ready
            symbol: "mic.slash"
            title: episodes.emptyTitle
            description: episodes.emptyDescription
        }
        }
    }

    Menu {
        id: episodeMenu
        objectName: "episodeMenu"
        property string episodeId
        property bool played
        property bool downloaded

        // Under the pointer, or below `at` (the row, when the keyboard asked).
        function popupFor(id, isPlayed, isDownloaded, at) {
            episodeId = id
            played = isPlayed
            downloaded = isDownloaded
            if (at)
                popup(at, Theme.padding, at.height)
            else
                popup()
        }

        MenuItem {
            objectName: "menuPlayed"
            text: episodeMenu.played ? qsTr("Mark as Unplayed") : qsTr("Mark as Played")
            onTriggered: episodes.setPlayed(episodeMenu.episodeId, !episodeMenu.played)
        }
        MenuSeparator {
            visible: episodeMenu.downloaded
            height: visible ? implicitHeight : 0
        }
        DestructiveMenuItem {
            objectName: "menuDeleteFile"
            visible: episodeMenu.downloaded
            height: visible ? implicitHeight : 0
            text: qsTr("Delete file")
            onTriggered: episodes.deleteDownload(episodeMenu.episodeId)
        }
    }

    Loader {
        objectName: "syncSettingsLoader"
        active: view.showingSyncSettings
        sourceComponent: PodcastSyncSettingsSheet {
            library: view.windowState.library
            podcastId: view.podcastId
            onClosed: view.showingSyncSettings = false
            Component.onCompleted: open()
        }
    }
}
