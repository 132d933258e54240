import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The rip screen of one inserted disc: looks it up when shown, then shows
// the controller's state — looking up, failed lookup, the release ready to
// rip, the rip under way, the finished rip. Every action goes to the
// controller; the screen keeps nothing of its own.
Item {
    id: view
    required property CDRipController controller
    required property string bsdName
    property Library library: null
    // "Done", after the controller was reset.
    signal done()

    // A state of another disc (a drive's rip ending while this screen came
    // up) is never shown here.
    readonly property int shownKind: controller.stateDisc === bsdName ? controller.stateKind
                                                                      : CDRipController.LookingUp
    readonly property var existing: controller.existingRipInfo
    readonly property int presentCount: existing.presentIndices ? existing.presentIndices.length : 0
    readonly property int totalTracks: existing.totalTracks !== undefined ? existing.totalTracks : 0
    readonly property bool wholeAlbumHeld: totalTracks >= 1 && presentCount === totalTracks
    readonly property bool busy: controller.discBeingRipped

    // Set once every property has its first value, so creating the screen
    // looks the disc up once.
    property bool created: false
    function lookUp() {
        if (created && controller && bsdName.length > 0 && library)
            controller.requestLookUp(bsdName, library)
    }
    function startRipping() { controller.requestRip(bsdName, library, null, false) }
    function replaceAll() { controller.requestRip(bsdName, library, null, true) }
    function ripMissing() { controller.requestRip(bsdName, library, existing.missingIndices, false) }
    function eject() { controller.ejectAndReset(bsdName, library) }
    function finish() {
        controller.reset()
        view.done()
    }
    // Ctrl+Return: the prominent button of the screen shown, if it has one.
    function defaultAction() {
        if (busy && shownKind !== CDRipController.Finished)
            return
        if (shownKind === CDRipController.Ready) {
            if (presentCount === 0)
                startRipping()
            else if (!wholeAlbumHeld)
                ripMissing()
        } else if (shownKind === CDRipController.Finished) {
            finish()
        }
    }

    Component.onCompleted: {
        created = true
        lookUp()
    }
    onBsdNameChanged: lookUp()
    onLibraryChanged: lookUp()

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: view.defaultAction()
    }

    Loader {
        id: screen
        objectName: "ripScreen"
        anchors.fill: parent
        sourceComponent: {
            switch (view.shownKind) {
            case CDRipController.LookupFailed: return lookupFailedScreen
            case CDRipController.Ready:
            case CDRipController.Ripping:
            case CDRipController.Finished: return releaseScreen
            default: return lookingUpScreen
            }
        }
    }

    Component {
        id: lookingUpScreen
        Item {
            objectName: "lookingUpScreen"
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 16
                SymbolImage {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "opticaldisc"
                    size: 64
                    opacity: 0.6
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Looking up disc…")
                    textFormat: Text.PlainText
                    font: Theme.headlineFont
                }
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: true
                }
            }
        }
    }

    Component {
        id: lookupFailedScreen
        Item {
            objectName: "lookupFailedScreen"
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 2 * Theme.padding, 320)
                spacing: 12
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    width: 48
                    height: 48
                    radius: 24
                    color: "transparent"
                    border.color: Theme.error
                    border.width: 3
                    Label {
                        anchors.centerIn: parent
                        text: "?"
                        color: Theme.error
                        font.pixelSize: 28
                        font.bold: true
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Couldn't Identify Disc")
                    textFormat: Text.PlainText
                    font.pointSize: Theme.headlineFont.pointSize
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                }
                Label {
                    objectName: "lookupFailureMessage"
                    Layout.fillWidth: true
                    text: view.controller.lookupFailureMessage
                    textFormat: Text.PlainText
                    font: Theme.footnoteFont
                    color: Theme.secondary
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Button {
                    objectName: "tryAgainButton"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4
                    text: qsTr("Try Again")
                    onClicked: view.controller.requestStartLookup(view.bsdName, view.library)
                }
            }
        }
    }

    Component {
        id: releaseScreen
        ColumnLayout {
            objectName: "releaseScreen"
            spacing: 0
            readonly property int kind: view.shownKind
            readonly property var release: view.controller.shownRelease
            readonly property RipTrackListModel rows: kind === CDRipController.Ready ? view.controller.readyTracks
                                                                                     : view.controller.ripTracks

            // Release header.
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: Theme.padding
                spacing: 16
                ArtworkView {
                    objectName: "releaseArtwork"
                    Layout.preferredWidth: 56
                    Layout.preferredHeight: 56
                    source: view.controller.artworkSource
                    maxSize: 56
                    cornerRadius: 6
                    placeholderSymbol: "media-optical-audio"
                    showShadow: false
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "releaseTitle"
                        Layout.fillWidth: true
                        text: release.title !== undefined ? release.title : ""
                        textFormat: Text.PlainText
                        font.pointSize: Theme.titleFont.pointSize * 0.85
                        font.bold: true
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Label {
                        objectName: "releaseSubtitle"
                        Layout.fillWidth: true
                        text: release.artist === undefined ? ""
                              : release.year === undefined || release.year === null ? release.artist
                              : release.artist + " · " + release.year
                        textFormat: Text.PlainText
                        color: Theme.secondary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }

            // Edition row, only with a choice of editions.
            RipDivider { visible: editionRow.visible }
            RowLayout {
                id: editionRow
                Layout.fillWidth: true
                Layout.leftMargin: Theme.padding
                Layout.rightMargin: Theme.padding
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                visible: kind === CDRipController.Ready && view.controller.editionLabels.length >= 2
                Label {
                    id: editionLabel
                    text: qsTr("Edition")
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                }
                Item { Layout.fillWidth: true }
                LabelledComboBox {
                    id: editionPicker
                    objectName: "editionPicker"
                    label: editionLabel.text
                    // As wide as its longest edition, within the screen.
                    Layout.preferredWidth: Math.min(widest.advanceWidth + 60, view.width * 0.7)
                    model: view.controller.editionLabels
                    currentIndex: view.controller.selectedIndex
                    TextMetrics {
                        id: widest
                        font: editionPicker.font
                        text: view.controller.editionLabels.reduce((a, b) => a.length >= b.length ? a : b, "")
                    }
                    onActivated: index => view.controller.chooseRelease(index, view.library)
                    delegate: MenuItem {
                        required property int index
                        required property string modelData
                        width: ListView.view ? ListView.view.width : implicitWidth
                        text: modelData
                        highlighted: editionPicker.highlightedIndex === index
                        // Edition names are outside text: "&" is no mnemonic.
                        contentItem: Label {
                            text: modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                        }
                    }
                    contentItem: Label {
                        leftPadding: 8
                        rightPadding: editionPicker.indicator.width + 4
                        text: editionPicker.displayText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }

            // Already-in-library banner.
            RipDivider { visible: banner.visible }
            Rectangle {
                id: banner
                objectName: "libraryBanner"
                Layout.fillWidth: true
                implicitHeight: bannerRow.implicitHeight + 20
                visible: kind === CDRipController.Ready && view.presentCount > 0
                color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)
                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.leftMargin: Theme.padding
                    anchors.rightMargin: Theme.padding
                    spacing: 8
                    RipStatusIcon {
                        visible: view.wholeAlbumHeld
                        status: "done"
                    }
                    RipWarningMark { visible: !view.wholeAlbumHeld }
                    Label {
                        objectName: "libraryBannerText"
                        Layout.fillWidth: true
                        text: view.wholeAlbumHeld ? qsTr("This album is already in your library.")
                                                  : qsTr("%1 of %2 tracks are already in your library.")
                                                    .arg(view.presentCount).arg(view.totalTracks)
                        textFormat: Text.PlainText
                        font: Theme.calloutFont
                        wrapMode: Text.Wrap
                    }
                }
            }

            // Progress of the rip.
            RipDivider { visible: kind !== CDRipController.Ready }
            ColumnLayout {
                objectName: "progressSection"
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 6
                visible: kind === CDRipController.Ripping
                Label {
                    objectName: "progressLabel"
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Ripping track %1 of %2…")
                          .arg(Math.min(rows.doneCount + 1, rows.count)).arg(rows.count)
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                }
                ProgressBar {
                    objectName: "progressBar"
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.padding
                    Layout.rightMargin: Theme.padding
                    from: 0
                    to: 1
                    value: rows.overallFraction
                }
            }

            // Summary of the finished rip.
            RowLayout {
                objectName: "summaryLine"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 8
                visible: kind === CDRipController.Finished
                RipStatusIcon {
                    visible: rows.failedCount === 0
                    status: "done"
                }
                RipWarningMark { visible: rows.failedCount > 0 }
                Label {
                    objectName: "summaryText"
                    text: rows.failedCount > 0
                          ? qsTr("%1 of %2 tracks added · %3 failed").arg(rows.doneCount).arg(rows.count)
                            .arg(rows.failedCount)
                          : rows.doneCount === 1 ? qsTr("1 track added to library")
                                                 : qsTr("%1 tracks added to library").arg(rows.doneCount)
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                }
            }
            Label {
                objectName: "coverNotSavedMessage"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                visible: kind === CDRipController.Finished && text !== ""
                text: view.controller.coverNotSavedMessage
                textFormat: Text.PlainText
                font: Theme.footnoteFont
                color: Theme.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            RipDivider { }
            ListView {
                id: trackList
                objectName: "trackList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: rows
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { }
                // Read row by row: the keys move the ringed current track,
                // which holds the focus, so a screen reader hears each.
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Tracks")
                activeFocusOnTab: true
                keyNavigationEnabled: false
                highlightFollowsCurrentItem: false
                Keys.onPressed: (event) => {
                    const to = ListKeys.target(event, currentIndex, count, ListKeys.pageRows(trackList, 32))
                    if (to < 0)
                        return
                    currentIndex = to
                    positionViewAtIndex(to, ListView.Contain)
                    event.accepted = true
                }
                delegate: RipTrackRow {
                    id: trackRow
                    FocusRing {
                        shown: trackList.activeFocus && trackRow.ListView.isCurrentItem
                    }
                }
            }

            // A rip of this disc runs already (started from another visit):
            // nothing can start on it until it ends.
            RipDivider { visible: busyNote.visible }
            Label {
                id: busyNote
                objectName: "busyNote"
                Layout.fillWidth: true
                Layout.margins: Theme.padding
                visible: view.busy && kind !== CDRipController.Ripping
                text: qsTr("This disc is being ripped.")
                textFormat: Text.PlainText
                font: Theme.calloutFont
                color: Theme.secondary
                horizontalAlignment: Text.AlignHCenter
            }

            // Ready actions.
            RipDivider { visible: readyBar.visible }
            RowLayout {
                id: readyBar
                objectName: "readyActions"
                Layout.fillWidth: true
                Layout.margins: Theme.padding
                visible: kind === CDRipController.Ready && !view.busy
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "ejectButton"
                    visible: view.presentCount > 0
                    text: qsTr("Eject")
                    onClicked: view.eject()
                }
                Button {
                    objectName: "replaceAllButton"
                    visible: view.presentCount > 0
                    text: qsTr("Re-rip && Replace All")
                    onClicked: view.replaceAll()
                }
                DefaultButton {
                    objectName: "ripMissingButton"
                    visible: view.presentCount > 0 && !view.wholeAlbumHeld
                    text: qsTr("Rip Missing Tracks")
                    onClicked: view.ripMissing()
                }
                DefaultButton {
                    objectName: "startRippingButton"
                    visible: view.presentCount === 0
                    text: qsTr("Start Ripping")
                    onClicked: view.startRipping()
                }
            }

            // Finished actions.
            RipDivider { visible: finishedBar.visible }
            RowLayout {
                id: finishedBar
                objectName: "finishedActions"
                Layout.fillWidth: true
                Layout.margins: Theme.padding
                visible: kind === CDRipController.Finished
                Button {
                    objectName: "retryButton"
                    visible: rows.failedCount > 0 && !view.busy
                    text: qsTr("Retry Failed Tracks")
                    onClicked: view.controller.requestRetryFailedTracks(view.bsdName, view.library)
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "finishedEjectButton"
                    visible: !view.busy
                    text: qsTr("Eject")
                    onClicked: view.eject()
                }
                Button {
                    objectName: "doneButton"
                    text: qsTr("Done")
                    onClicked: view.finish()
                }
            }
        }
    }
}
