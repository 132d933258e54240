import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The middle of the device detail: what the window's sync controller is
// doing for the device: a prompt to connect it, the diff being computed,
// the diff with its change list, a running sync, its result or failure.
ColumnLayout {
    id: panel
    required property DeviceDetailController detail
    required property DeviceSyncController controller
    property bool hasAssignedTracks: false

    readonly property int syncState: controller ? controller.stateKind : DeviceSyncController.Idle
    // The large prompt and a running sync take the column's height.
    readonly property bool fills: syncState === DeviceSyncController.Syncing
                                  || (syncState === DeviceSyncController.Idle && !hasAssignedTracks)

    spacing: 0

    component BannerRow: Rectangle {
        default property alias content: row.data
        property bool filled: true
        Layout.fillWidth: true
        implicitHeight: row.implicitHeight + 20
        color: filled ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05) : "transparent"
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: Theme.padding
            anchors.rightMargin: Theme.padding
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            spacing: 8
        }
    }
    component Divider: Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

    // Idle, with assigned tracks: a compact banner.
    BannerRow {
        objectName: "connectBanner"
        visible: panel.syncState === DeviceSyncController.Idle && panel.hasAssignedTracks
        SymbolImage { symbol: "externaldrive.badge.xmark"; opacity: 0.62 }
        Label {
            text: qsTr("Connect device to compute changes.")
            font: Theme.calloutFont
            color: Theme.secondary
        }
        Item { Layout.fillWidth: true }
    }

    // Idle, nothing assigned: the large prompt.
    ColumnLayout {
        objectName: "connectPrompt"
        visible: panel.syncState === DeviceSyncController.Idle && !panel.hasAssignedTracks
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 16
        // Filling the width too, so the prompt is centred in the whole column.
        Item { Layout.fillHeight: true; Layout.fillWidth: true }
        SymbolImage {
            Layout.alignment: Qt.AlignHCenter
            symbol: "externaldrive.badge.xmark"
            size: 48
            opacity: 0.62
        }
        Label {
            objectName: "connectTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: panel.width - 2 * Theme.padding
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Connect ") + panel.detail.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pointSize: Theme.baseSize * 1.4
            font.bold: true
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: panel.width - 2 * Theme.padding
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Connect the device to compute changes.")
            font: Theme.calloutFont
            color: Theme.secondary
        }
        Item { Layout.fillHeight: true }
    }

    BannerRow {
        objectName: "computingBanner"
        visible: panel.syncState === DeviceSyncController.ComputingDiff
        filled: false
        Item {
            implicitWidth: 20
            implicitHeight: 20
            BusyIndicator {
                anchors.centerIn: parent
                width: 20
                height: 20
                padding: 1
                running: parent.visible
            }
        }
        Label {
            text: qsTr("Computing changes…")
            font: Theme.calloutFont
            color: Theme.secondary
        }
        Item { Layout.fillWidth: true }
    }

    // Ready: the counts, and the change list behind a disclosure.
    ColumnLayout {
        objectName: "diffContent"
        visible: panel.syncState === DeviceSyncController.Ready
        Layout.fillWidth: true
        spacing: 0
        // The counts wrap to a second line in a narrow column.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: counts.implicitHeight + 20
            color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)
            Flow {
                id: counts
                x: Theme.padding
                y: 10
                width: parent.width - 2 * Theme.padding
                spacing: 20
                Label {
                    objectName: "toAddText"
                    text: qsTr("%1 to add").arg(panel.detail.toAddCount)
                    font: Theme.calloutFont
                    color: panel.detail.toAddCount !== 0 ? Theme.positive : Theme.secondary
                }
                Label {
                    objectName: "toRemoveText"
                    text: qsTr("%1 to remove").arg(panel.detail.toRemoveCount)
                    font: Theme.calloutFont
                    color: panel.detail.toRemoveCount !== 0 ? Theme.destructive : Theme.secondary
                }
                Label {
                    objectName: "unchangedText"
                    text: qsTr("%1 unchanged").arg(panel.detail.unchangedCount)
                    font: Theme.calloutFont
                    color: Theme.secondary
                }
            }
        }
        Divider { }
        RowLayout {
            visible: panel.detail.hasChanges
            Layout.fillWidth: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            Button {
                objectName: "disclosureButton"
                flat: true
                text: panel.detail.showDiffDetails ? qsTr("Hide changes") : qsTr("Show changes")
                icon.name: Icons.name(panel.detail.showDiffDetails ? "chevron.up" : "chevron.down")
                font: Theme.calloutFont
                palette.buttonText: Theme.secondary
                onClicked: panel.detail.showDiffDetails = !panel.detail.showDiffDetails
            }
            Item { Layout.fillWidth: true }
        }
        Divider { visible: changeList.visible }
        // Opens and closes over 0.15 s, ease-in-out.
        ListView {
            id: changeList
            objectName: "changeList"
            readonly property real openHeight: Math.min(contentHeight, 200)
            visible: panel.detail.hasChanges && Layout.preferredHeight > 0.5
            Layout.fillWidth: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            Layout.preferredHeight: panel.detail.hasChanges && panel.detail.showDiffDetails ? openHeight : 0
            Behavior on Layout.preferredHeight {
                NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
            }
            clip: true
            reuseItems: true
            model: panel.detail.changes
            ScrollBar.vertical: ScrollBar { }
            section.property: "section"
            section.delegate: Label {
                required property string section
                text: section
                font: Theme.captionFont
                color: Theme.secondary
                topPadding: 6
                bottomPadding: 2
            }
            delegate: RowLayout {
                id: change
                required property string text
                required property bool adds
                required property bool transcodes
                width: ListView.view.width
                spacing: 6
                SymbolImage { symbol: change.adds ? "plus.circle" : "minus.circle" }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Label {
                        Layout.fillWidth: true
                        text: change.text
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: change.adds ? Theme.text : Theme.destructive
                    }
                    Label {
                        visible: change.transcodes
                        text: qsTr("Will transcode")
                        font: Theme.captionFont
                        color: Theme.secondary
                    }
                }
            }
        }
        Divider { }
    }

    // Syncing: how far, and the items.
    ColumnLayout {
        objectName: "progressContent"
        visible: panel.syncState === DeviceSyncController.Syncing
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 0
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 6
            Label {
                objectName: "syncingText"
                Layout.alignment: Qt.AlignHCenter
                text: panel.controller ? qsTr("Syncing %1 of %2…").arg(panel.controller.progressCompleted)
                                                                   .arg(panel.controller.progressTotal) : ""
                font: Theme.calloutFont
                color: Theme.secondary
            }
            ProgressBar {
                Layout.fillWidth: true
                Layout.leftMargin: Theme.padding
                Layout.rightMargin: Theme.padding
                from: 0
                to: panel.controller ? Math.max(panel.controller.progressTotal, 1) : 1
                value: panel.controller ? panel.controller.progressCompleted : 0
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: panel.width - 2 * Theme.padding
                visible: text.length > 0
                text: panel.controller ? panel.controller.currentItem : ""
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }
        Divider { }
        ListView {
            objectName: "syncItemList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            clip: true
            reuseItems: true
            model: panel.controller ? panel.controller.items : null
            ScrollBar.vertical: ScrollBar { }
            delegate: RowLayout {
                id: item
                required property string name
                required property bool isRemoval
                required property bool isDone
                width: ListView.view.width
                spacing: 6
                SymbolImage {
                    visible: item.isDone || item.isRemoval
                    symbol: item.isDone ? "checkmark.circle.fill" : "minus.circle"
                    opacity: item.isDone ? 1.0 : 0.62
                }
                Rectangle {
                    visible: !item.isDone && !item.isRemoval
                    width: 14
                    height: 14
                    radius: 7
                    Layout.margins: 1
                    color: "transparent"
                    border.color: Theme.secondary
                    border.width: 1.5
                }
                Label {
                    Layout.fillWidth: true
                    text: item.name
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: item.isDone ? Theme.secondary : Theme.text
                }
            }
        }
    }

    BannerRow {
        objectName: "resultRow"
        visible: panel.syncState === DeviceSyncController.Finished
        SymbolImage { symbol: "checkmark.circle.fill" }
        Label {
            objectName: "resultText"
            text: panel.detail.resultText
            font: Theme.calloutFont
            color: Theme.secondary
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "syncAgainButton"
            text: qsTr("Sync Again")
            onClicked: panel.detail.computeDiff()
        }
    }

    BannerRow {
        objectName: "failureRow"
        visible: panel.syncState === DeviceSyncController.Failed
        SymbolImage { symbol: "exclamationmark.triangle.fill" }
        // The whole message: it names the file and the cause.
        Label {
            objectName: "failureText"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: panel.detail.failureText
            textFormat: Text.PlainText
            font: Theme.calloutFont
            color: Theme.secondary
            wrapMode: Text.Wrap
            ToolTip.visible: failureHover.hovered
            ToolTip.text: text
            HoverHandler { id: failureHover }
        }
        Button {
            objectName: "retryButton"
            text: qsTr("Retry")
            onClicked: panel.detail.computeDiff()
        }
    }
    Divider {
        visible: panel.syncState === DeviceSyncController.ComputingDiff || panel.syncState === DeviceSyncController.Finished
                 || panel.syncState === DeviceSyncController.Failed
                 || (panel.syncState === DeviceSyncController.Idle && panel.hasAssignedTracks)
    }
}
