import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// "Add Podcast": search the directory or type a feed address, preview the
// feed, subscribe. Closes through Cancel (or Escape) and after a
// subscription; whatever it still runs is dropped then.
Sheet {
    id: sheet
    objectName: "podcastSearchSheet"
    property alias library: search.library

    modal: true
    closePolicy: Popup.NoAutoClose
    width: 520
    preferredHeight: 560
    padding: 0

    onClosed: search.close()

    PodcastSearchController {
        id: search
        objectName: "podcastSearch"
        onCloseRequested: sheet.close()
        onSubscribeFailed: message => sheet.subscribeFailed(message)
    }
    signal subscribeFailed(string message)

    Shortcut {
        sequence: "Escape"
        enabled: sheet.opened
        onActivated: sheet.close()
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            Button {
                objectName: "cancelButton"
                flat: true
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            Button {
                objectName: "backButton"
                visible: search.pageCount > 0
                flat: true
                text: qsTr("Back")
                icon.source: "image://icon/" + Icons.name("chevron.left")
                onClicked: search.back()
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: search.pageCount > 0 ? qsTr("Preview") : qsTr("Add Podcast")
                textFormat: Text.PlainText
                font: Theme.headlineFont
            }
            // Balances the buttons so the title sits in the middle.
            Item { implicitWidth: 80 }
        }
    }

    contentItem: StackLayout {
        currentIndex: search.pageCount > 0 ? 1 : 0

        ColumnLayout {
            spacing: 0

            SegmentedPicker {
                objectName: "modePicker"
                Layout.alignment: Qt.AlignHCenter
                Layout.margins: Theme.padding
                Accessible.name: qsTr("Mode")
                labels: [qsTr("Search"), qsTr("RSS URL")]
                index: search.mode
                onPicked: i => search.mode = i
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: search.mode

                ColumnLayout {
                    spacing: 0
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.margins: Theme.padding
                        implicitHeight: searchRow.implicitHeight + 16
                        radius: 8
                        color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.06)
                        // The field's edge, which the faint fill alone hides in the dark palette.
                        border.color: Theme.dark ? Theme.controlOutline : "transparent"
                        RowLayout {
                            id: searchRow
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            anchors.topMargin: 8
                            anchors.bottomMargin: 8
                            SymbolImage { symbol: "magnifyingglass"; size: 14; opacity: 0.62 }
                            TextField {
                                id: searchField
                                objectName: "searchField"
                                Accessible.name: qsTr("Search podcasts")
                                Layout.fillWidth: true
                                placeholderText: qsTr("Search podcasts…")
                                background: null
                                focus: true
                                text: search.searchText
                                onTextEdited: search.searchText = text
                            }
                            BusyIndicator {
                                objectName: "searchBusy"
                                visible: search.searching
                                running: visible
                                Layout.preferredWidth: 18
                                Layout.preferredHeight: 18
                                padding: 0
                            }
                            ToolButton {
                                objectName: "clearSearchButton"
                                text: qsTr("Clear Search")
                                display: AbstractButton.IconOnly
                                visible: !search.searching && search.searchText.length > 0
                                flat: true
                                focusPolicy: Qt.NoFocus
                                icon.source: "image://icon/" + Icons.name("xmark.circle.fill")
                                icon.width: 14
                                icon.height: 14
                                onClicked: search.searchText = ""
                            }
                        }
                    }
                    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true

                        ListView {
                            id: resultList
                            objectName: "resultList"
                            anchors.fill: parent
                            clip: true
                            model: search.results
                            ScrollBar.vertical: ScrollBar {}
                            delegate: SearchResultRow {
                                width: ListView.view.width
                                onTapped: search.previewResult(index)
                            }
                        }
                        ContentUnavailableView {
                            objectName: "noSearchResults"
                            anchors.fill: parent
                            visible: search.results.length === 0 && search.searchText.length > 0 && !search.searching
                                     && search.searchFailure.length === 0
                            symbol: "magnifyingglass"
                            title: qsTr("No Results for “%1”").arg(search.searchText)
                            description: qsTr("Check the spelling or try a new search.")
                        }
                        // A search that failed is no empty answer: it says why, and the term stays in the field.
                        ContentUnavailableView {
                            objectName: "searchFailed"
                            anchors.fill: parent
                            visible: search.results.length === 0 && search.searchFailure.length > 0 && !search.searching
                            symbol: "exclamationmark.triangle"
                            title: qsTr("Search Failed")
                            description: search.searchFailure
                        }
                        ColumnLayout {
                            objectName: "searchPrompt"
                            anchors.centerIn: parent
                            width: parent.width - 2 * Theme.padding
                            visible: search.results.length === 0 && search.searchText.length === 0
                            spacing: 8
                            SymbolImage { Layout.alignment: Qt.AlignHCenter; symbol: "mic.badge.plus"; size: 40; opacity: 0.62 }
                            Label {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: qsTr("Search for a podcast to add it to your library.")
                                textFormat: Text.PlainText
                                font: Theme.calloutFont
                                color: Theme.secondary
                            }
                        }
                    }
                }

                ColumnLayout {
                    spacing: 12
                    Label {
                        Layout.fillWidth: true
                        Layout.topMargin: Theme.padding
                        Layout.leftMargin: Theme.padding
                        Layout.rightMargin: Theme.padding
                        wrapMode: Text.Wrap
                        text: qsTr("Paste an RSS feed URL to preview and subscribe to a podcast.")
                        textFormat: Text.PlainText
                        font: Theme.calloutFont
                        color: Theme.secondary
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: Theme.padding
                        Layout.rightMargin: Theme.padding
                        ThemedTextField {
                            objectName: "urlField"
                            Layout.fillWidth: true
                            placeholderText: "https://example.com/feed.rss"
                            text: search.urlText
                            onTextEdited: search.urlText = text
                            // Return is Preview, and nothing else of the sheet.
                            Keys.onReturnPressed: event => previewFromKeyboard(event)
                            Keys.onEnterPressed: event => previewFromKeyboard(event)
                            function previewFromKeyboard(event) {
                                event.accepted = true
                                if (search.canPreview)
                                    search.previewAddress()
                            }
                        }
                        Button {
                            objectName: "previewButton"
                            text: qsTr("Preview")
                            enabled: search.canPreview
                            onClicked: search.previewAddress()
                        }
                        BusyIndicator {
                            objectName: "urlBusy"
                            visible: search.loadingURL
                            running: visible
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                            padding: 0
                        }
                    }
                    Label {
                        objectName: "urlError"
                        Layout.leftMargin: Theme.padding
                        visible: search.urlError.length > 0
                        text: search.urlError
                        textFormat: Text.PlainText
                        font: Theme.captionFont
                        color: Theme.error
                    }
                    Item { Layout.fillHeight: true }
                }
            }
        }

        PodcastPreviewPanel {
            objectName: "previewPanel"
            preview: search.preview
            alreadySubscribed: search.alreadySubscribed
            subscribing: search.subscribing
            onSubscribe: search.subscribe()
        }
    }
}
