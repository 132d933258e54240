import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The maintenance screen: the five upkeep actions, the last scan's report
// with the removal of missing tracks, and a status line that clears itself
// after a success (an error stays until the next run).
// The runs belong to the application's MaintenanceController, so every
// window shows the same one.
Item {
    id: view
    required property WindowState windowState
    readonly property MaintenanceController controller: App.maintenance

    readonly property font largeTitleFont: Qt.font({ pointSize: Theme.baseSize * 2.2, weight: Font.Bold })
    readonly property font title3Font: Qt.font({ pointSize: Theme.baseSize * 1.35, weight: Font.Bold })
    readonly property color destructive: Theme.destructive
    readonly property color warning: Theme.warning
    readonly property color success: Theme.positive

    Component.onCompleted: controller.viewShown()
    Component.onDestruction: controller.viewHidden()

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ColumnLayout {
            x: 24
            y: 24
            width: Math.min(640, scroller.availableWidth - 48)
            spacing: 20

            Item { Layout.preferredHeight: 0 }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    text: qsTr("Maintenance")
                    textFormat: Text.PlainText
                    font: view.largeTitleFont
                }
                Label {
                    objectName: "maintenanceHeader"
                    Layout.fillWidth: true
                    text: view.controller.headerText
                    textFormat: Text.PlainText
                    font: Theme.calloutFont
                    color: Theme.secondary
                    elide: Text.ElideMiddle
                }
            }

            Item {
                Layout.fillWidth: true
                implicitHeight: actions.implicitHeight + 32

                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.18)
                    opacity: 0.4
                }

                ColumnLayout {
                    id: actions
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: qsTr("Maintenance")
                            textFormat: Text.PlainText
                            font: view.title3Font
                        }
                        BusyIndicator {
                            objectName: "maintenanceBusy"
                            running: view.controller.isRunning
                            visible: running
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Scan, organize, and clean up your library.")
                        textFormat: Text.PlainText
                        font: Theme.calloutFont
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }

                    ColumnLayout {
                        objectName: "actionList"
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        spacing: 0
                        enabled: view.controller.hasLibrary

                        MaintenanceCard {
                            Layout.fillWidth: true
                            title: qsTr("Scan & Reconcile")
                            buttonText: view.controller.runningAction === "scan" ? qsTr("Scanning…") : qsTr("Scan && Reconcile")
                            button.objectName: "scanButton"
                            button.enabled: !view.controller.isRunning
                            description: qsTr("Scan the music folder and merge changes (added, moved/renamed, and edited files) into the library without losing track identity or playlist membership. Missing files are reported but not removed until you confirm.")
                            controller: view.controller
                            runs: ["scan", "remove"]
                            cancelButton.objectName: "scanCancel"
                            onTriggered: view.controller.scan()
                        }
                        // Under the reconcile card's description.
                        MaintenanceReport {
                            Layout.fillWidth: true
                            Layout.topMargin: 2
                            Layout.bottomMargin: 8
                            visible: view.controller.hasReport
                            controller: view.controller
                            destructive: view.destructive
                            warning: view.warning
                            success: view.success
                            onRemoveRequested: removeConfirm.openFor(view.controller.reportGeneration)
                        }
                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                        MaintenanceCard {
                            Layout.fillWidth: true
                            title: qsTr("Organize Files")
                            buttonText: qsTr("Organize Files")
                            button.objectName: "organizeButton"
                            button.enabled: !view.controller.isRunning
                            description: qsTr("Moves every track's file into the canonical Artist/Album/Track layout under the library root. Files already in the right place are left alone.")
                            controller: view.controller
                            runs: ["organize"]
                            cancelButton.objectName: "organizeCancel"
                            onTriggered: view.controller.organizeFiles()
                        }
                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                        MaintenanceCard {
                            Layout.fillWidth: true
                            title: qsTr("Fetch Missing Artwork")
                            buttonText: qsTr("Fetch Missing Artwork")
                            button.objectName: "fetchArtworkButton"
                            button.enabled: !view.controller.isRunning
                            description: qsTr("Looks up and attaches cover art for tracks that don't have any, as long as the track has an album name. Skips tracks that already have artwork.")
                            controller: view.controller
                            runs: ["fetchMissing"]
                            cancelButton.objectName: "fetchArtworkCancel"
                            onTriggered: view.controller.fetchMissingArtwork()
                        }
                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                        MaintenanceCard {
                            Layout.fillWidth: true
                            title: qsTr("Re-fetch All Artwork")
                            buttonText: qsTr("Re-fetch All Artwork")
                            button.objectName: "refetchAllButton"
                            button.enabled: !view.controller.isRunning
                            description: qsTr("Force re-fetches and overwrites artwork for every track, even ones that already have it. Useful after a bad artwork source wrote wrong covers — this uses the same verified-match pipeline as the other artwork actions.")
                            controller: view.controller
                            runs: ["refetchAll"]
                            cancelButton.objectName: "refetchAllCancel"
                            onTriggered: refetchAllConfirm.open()
                        }
                        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                        MaintenanceCard {
                            Layout.fillWidth: true
                            title: qsTr("Prune Playlist Gaps")
                            buttonText: qsTr("Prune Playlist Gaps")
                            button.objectName: "pruneButton"
                            button.enabled: !view.controller.isRunning
                            description: qsTr("Removes references to deleted tracks from every playlist.")
                            onTriggered: view.controller.pruneDanglingPlaylistEntries()
                        }
                    }
                }
            }

            Item { Layout.preferredHeight: 4 }
        }
    }

    StatusToast {
        objectName: "statusToast"
        text: view.controller.status
    }

    MaintenanceConfirmation {
        id: removeConfirm
        objectName: "removeConfirm"
        // The report the person looked at when asking; a removal never
        // applies to another one.
        property int reportGeneration: -1
        function openFor(generation) {
            reportGeneration = generation
            open()
        }
        title: view.controller.removeConfirmTitle
        message: view.controller.removeConfirmMessage
        actionText: qsTr("Remove Missing Tracks")
        destructive: view.destructive
        onActionTriggered: view.controller.removeMissing(reportGeneration)
        // Another report (from another window's scan) makes this question moot.
        Connections {
            target: view.controller
            function onReportChanged() { removeConfirm.close() }
        }
    }

    MaintenanceConfirmation {
        id: refetchAllConfirm
        objectName: "refetchAllConfirm"
        title: view.controller.refetchAllConfirmTitle
        message: qsTr("This overwrites the artwork currently embedded on every track, including ones that already look correct. This can't be undone.")
        actionText: qsTr("Re-fetch All Artwork")
        destructive: view.destructive
        onActionTriggered: view.controller.refetchAllArtwork()
    }
}
