import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The podcasts screen: the subscribed podcasts with a filter, and the chosen
// podcast's episodes beside them. The window holds the chosen episode; this
// screen clears it when another podcast is chosen. Coming back to the screen
// shows the podcast, filter and scroll it was left with in this window.
Item {
    id: screen
    objectName: "podcastsScreen"
    clip: true
    required property WindowState windowState

    property string selectedPodcastID: windowState.kept("podcasts.podcast") !== undefined
                                       ? windowState.kept("podcasts.podcast") : ""
    property bool showingSearchSheet: false
    readonly property bool hasSelectedPodcast: selectedPodcastID.length > 0
                                               && podcastList.podcastCount >= 0
                                               && podcastList.contains(selectedPodcastID)

    onSelectedPodcastIDChanged: {
        podcastList.clearSelectedEpisode()
        windowState.keep("podcasts.podcast", selectedPodcastID)
    }

    PodcastListModel {
        id: podcastList
        objectName: "podcastListModel"
        library: screen.windowState.library
        windowState: screen.windowState
        filterText: screen.windowState.kept("podcasts.filter") !== undefined
                    ? screen.windowState.kept("podcasts.filter") : ""
        onFilterTextChanged: screen.windowState.keep("podcasts.filter", filterText)
    }

    SplitView {
        id: panes
        anchors.fill: parent
        orientation: Qt.Horizontal

        // The list keeps the width it was dragged to, at the next start too,
        // and gives way to the episodes' least width in a narrow window.
        property real wantedListWidth: {
            const stored = App.settings.columnWidths("podcasts.list")
            return stored.length === 1 ? stored[0] : 240
        }
        function fitList() {
            podcastPane.SplitView.preferredWidth = Math.max(200, Math.min(wantedListWidth, 320, width - 2 - 260))
        }
        onWidthChanged: fitList()
        Component.onCompleted: fitList()
        onResizingChanged: {
            if (resizing)
                return
            wantedListWidth = podcastPane.width
            App.settings.setColumnWidths("podcasts.list", [wantedListWidth])
        }

        // The two panes' least widths add up to the content column's least
        // width on this screen (Theme.columnPlans).
        ColumnLayout {
            id: podcastPane
            SplitView.minimumWidth: 200
            SplitView.maximumWidth: 320
            spacing: 0

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: header.implicitHeight + 16
                color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04)
                RowLayout {
                    id: header
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    Label {
                        text: qsTr("Podcasts")
                        textFormat: Text.PlainText
                        font: Theme.headlineFont
                    }
                    Item { Layout.fillWidth: true }
                    BusyIndicator {
                        objectName: "refreshAllBusy"
                        visible: podcastList.refreshingAll
                        running: visible
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                    }
                    ToolButton {
                        objectName: "refreshAllButton"
                        text: qsTr("Refresh all podcasts")
                        display: AbstractButton.IconOnly
                        visible: !podcastList.refreshingAll
                        enabled: podcastList.podcastCount > 0
                        opacity: enabled ? 1 : Theme.disabledOpacity
                        flat: true
                        icon.source: "image://icon/" + Icons.name("arrow.clockwise")
                        icon.width: 16
                        icon.height: 16
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: qsTr("Refresh all podcasts")
                        onClicked: podcastList.refreshAll()
                    }
                    ToolButton {
                        objectName: "addPodcastButton"
                        text: qsTr("Add podcast")
                        display: AbstractButton.IconOnly
                        flat: true
                        icon.source: "image://icon/" + Icons.name("plus")
                        icon.width: 16
                        icon.height: 16
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: qsTr("Add podcast")
                        onClicked: screen.showingSearchSheet = true
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                spacing: 6
                SymbolImage { symbol: "magnifyingglass"; size: 12; opacity: 0.62 }
                TextField {
                    id: filterField
                    objectName: "podcastFilter"
                    Accessible.name: qsTr("Filter podcasts")
                    Layout.fillWidth: true
                    placeholderText: qsTr("Filter")
                    font: Theme.calloutFont
                    background: null
                    text: podcastList.filterText
                    onTextEdited: podcastList.filterText = text
                }
                ToolButton {
                    objectName: "clearFilterButton"
                    text: qsTr("Clear Filter")
                    display: AbstractButton.IconOnly
                    visible: podcastList.filterText.length > 0
                    flat: true
                    focusPolicy: Qt.NoFocus
                    icon.source: "image://icon/" + Icons.name("xmark.circle.fill")
                    icon.width: 12
                    icon.height: 12
                    onClicked: podcastList.filterText = ""
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

            ListView {
                id: podcastView
                objectName: "podcastList"
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Podcasts")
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
                    parent: podcastView
                    shown: podcastView.activeFocus && podcastView.currentIndex < 0
                }
                topMargin: 4
                leftMargin: 6
                rightMargin: 6
                model: podcastList
                currentIndex: screen.selectedPodcastID.length > 0 && podcastList.count >= 0
                              ? podcastList.rowOf(screen.selectedPodcastID) : -1
                ScrollBar.vertical: ScrollBar {}
                onCurrentIndexChanged: {
                    if (currentItem && currentItem.podcastId !== screen.selectedPodcastID)
                        screen.selectedPodcastID = currentItem.podcastId
                }
                KeptScroll {
                    view: podcastView
                    windowState: screen.windowState
                    key: "podcasts.list.y"
                }

                // The chosen podcast is the current row; Return goes on to
                // its episodes.
                Keys.onPressed: (event) => {
                    const to = ListKeys.target(event, currentIndex, count, ListKeys.pageRows(podcastView, 48))
                    if (to >= 0) {
                        positionViewAtIndex(to, ListView.Contain)
                        const item = itemAtIndex(to)
                        if (item)
                            screen.selectedPodcastID = item.podcastId
                    } else if (ListKeys.isActivate(event) && currentItem) {
                        screen.focusEpisodes()
                    } else if (ListKeys.isMenu(event) && currentItem) {
                        positionViewAtIndex(currentIndex, ListView.Contain)
                        podcastMenu.popupFor(currentItem.podcastId, currentItem)
                    } else {
                        return
                    }
                    event.accepted = true
                }

                delegate: PodcastRow {
                    id: podcastRow
                    width: ListView.view.width - 12
                    highlighted: podcastId === screen.selectedPodcastID
                    onClicked: {
                        podcastView.forceActiveFocus()
                        screen.selectedPodcastID = podcastId
                    }
                    onMenuRequested: podcastMenu.popupFor(podcastId, null)
                    onRefreshRequested: podcastList.refresh(podcastId)
                    FocusRing {
                        shown: podcastView.activeFocus && podcastRow.ListView.isCurrentItem
                        onFill: podcastRow.highlighted
                        radius: 5
                    }
                }
            }

                ColumnLayout {
                    objectName: "noPodcasts"
                    anchors.centerIn: parent
                    visible: podcastList.podcastCount === 0
                    spacing: 8
                    SymbolImage { Layout.alignment: Qt.AlignHCenter; symbol: "mic.badge.plus"; size: 32; opacity: 0.62 }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("No podcasts yet")
                        textFormat: Text.PlainText
                        font: Theme.captionFont
                        color: Theme.tertiary
                    }
                    Button {
                        objectName: "emptyAddPodcast"
                        Layout.alignment: Qt.AlignHCenter
                        flat: true
                        font: Theme.captionFont
                        palette.buttonText: Theme.accent
                        text: qsTr("Add Podcast…")
                        onClicked: screen.showingSearchSheet = true
                    }
                }
                Label {
                    objectName: "noResults"
                    anchors.centerIn: parent
                    visible: podcastList.podcastCount > 0 && podcastList.count === 0
                    text: qsTr("No results")
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.tertiary
                }
            }

            // What the last refresh or subscription could not do, in words.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.separator
                visible: statusRow.visible
            }
            RowLayout {
                id: statusRow
                objectName: "podcastStatus"
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 4
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                visible: podcastList.statusText.length > 0
                spacing: 6
                SymbolImage {
                    Layout.alignment: Qt.AlignTop
                    symbol: "exclamationmark.triangle"
                    size: 12
                }
                Label {
                    objectName: "podcastStatusText"
                    Layout.fillWidth: true
                    text: podcastList.statusText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.captionFont
                    color: Theme.secondary
                }
                ToolButton {
                    objectName: "dismissStatusButton"
                    text: qsTr("Dismiss")
                    display: AbstractButton.IconOnly
                    Layout.alignment: Qt.AlignTop
                    flat: true
                    focusPolicy: Qt.NoFocus
                    icon.source: "image://icon/" + Icons.name("xmark.circle.fill")
                    icon.width: 12
                    icon.height: 12
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: qsTr("Dismiss")
                    onClicked: podcastList.dismissStatus()
                }
            }
        }

        KeyedLoader {
            id: episodePane
            objectName: "episodePane"
            SplitView.fillWidth: true
            SplitView.minimumWidth: 260
            clip: true
            key: screen.hasSelectedPodcast ? screen.selectedPodcastID : ""
            sourceComponent: screen.hasSelectedPodcast ? episodeList : noPodcast
        }
    }

    function focusEpisodes() {
        const episodes = episodePane.item ? findEpisodes(episodePane.item) : null
        if (episodes)
            episodes.forceActiveFocus(Qt.TabFocusReason)
    }
    function findEpisodes(item) {
        if (item.objectName === "episodeList")
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findEpisodes(item.children[i])
            if (found)
                return found
        }
        return null
    }

    Component {
        id: episodeList
        EpisodeListView {
            windowState: screen.windowState
            podcastId: screen.selectedPodcastID
        }
    }
    Component {
        id: noPodcast
        ContentUnavailableView {
            objectName: "noPodcastSelected"
            title: qsTr("No Podcast Selected")
            symbol: "mic"
            description: qsTr("Choose a podcast from the list.")
        }
    }

    Menu {
        id: podcastMenu
        objectName: "podcastMenu"
        property string podcastId

        // Under the pointer, or below `at` (the row, when the keyboard asked).
        function popupFor(id, at) {
            podcastId = id
            if (at)
                popup(at, Theme.padding, at.height)
            else
                popup()
        }

        MenuItem {
            objectName: "menuRefresh"
            text: qsTr("Refresh")
            onTriggered: podcastList.refresh(podcastMenu.podcastId)
        }
        MenuItem {
            objectName: "menuSyncSettings"
            text: qsTr("Sync Settings…")
            onTriggered: screen.selectedPodcastID = podcastMenu.podcastId
        }
        MenuSeparator {}
        DestructiveMenuItem {
            objectName: "menuUnsubscribe"
            text: qsTr("Unsubscribe")
            onTriggered: {
                if (screen.selectedPodcastID === podcastMenu.podcastId)
                    screen.selectedPodcastID = ""
                podcastList.unsubscribe(podcastMenu.podcastId)
            }
        }
    }

    Loader {
        objectName: "searchSheetLoader"
        active: screen.showingSearchSheet
        sourceComponent: PodcastSearchSheet {
            library: screen.windowState.library
            onClosed: screen.showingSearchSheet = false
            onSubscribeFailed: message => podcastList.showStatus(message)
            Component.onCompleted: open()
        }
    }
}
