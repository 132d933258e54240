import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The folder import's review: the scan's progress, then the scanned files in
// album sections with their switches and badges, the copy-or-move choice,
// Cancel and Import. Keeps no state: everything comes from the controller.
Sheet {
    id: sheet
    objectName: "importReviewSheet"
    required property FolderImportController controller
    readonly property ImportCandidateModel candidates: controller.candidateModel

    modal: true
    focus: true
    // Escape and Return are handled below, by the sheet's own rules.
    closePolicy: Popup.NoAutoClose
    padding: 0
    topPadding: 0
    bottomPadding: 0
    width: controller.isScanning ? 480 : 560
    preferredHeight: controller.isScanning ? 300 : 480
    visible: controller.isPresented
    onClosed: controller.isPresented = false

    contentItem: FocusScope {
        id: content
        focus: true

        Keys.onEscapePressed: event => {
            if (!sheet.controller.isScanning && !failedAlert.visible)
                sheet.cancel()
            event.accepted = true
        }
        Keys.onReturnPressed: event => {
            sheet.importIfSelected()
            event.accepted = true
        }
        Keys.onEnterPressed: event => {
            sheet.importIfSelected()
            event.accepted = true
        }

        ColumnLayout {
            objectName: "scanningState"
            anchors.centerIn: parent
            visible: sheet.controller.isScanning
            spacing: 16
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: sheet.controller.isScanning
            }
            Label {
                text: qsTr("Scanning folder…")
                textFormat: Text.PlainText
                color: Theme.secondary
            }
        }

        ColumnLayout {
            objectName: "reviewState"
            anchors.fill: parent
            visible: !sheet.controller.isScanning
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                Label {
                    text: qsTr("Import Music")
                    textFormat: Text.PlainText
                    font: Theme.headlineFont
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "selectAllButton"
                    enabled: !sheet.controller.isImporting
                    text: qsTr("Select All")
                    onClicked: sheet.controller.setAllSelected(true)
                }
                Button {
                    objectName: "deselectAllButton"
                    enabled: !sheet.controller.isImporting
                    text: qsTr("Deselect All")
                    onClicked: sheet.controller.setAllSelected(false)
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Label {
                    objectName: "emptyFolderMessage"
                    anchors.centerIn: parent
                    visible: sheet.candidates.count === 0
                    text: sheet.controller.unreadableText.length > 0
                          ? qsTr("None of the audio files in the selected folder could be read.")
                          : qsTr("No audio files found in the selected folder.")
                    textFormat: Text.PlainText
                    color: Theme.secondary
                }

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 10
                    visible: sheet.candidates.count > 0
                    radius: 8
                    color: Theme.palette.base
                    border.color: Theme.separator

                    ListView {
                        id: list
                        objectName: "candidateList"
                        anchors.fill: parent
                        anchors.margins: 1
                        clip: true
                        reuseItems: true
                        model: sheet.candidates
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar { }
                        // The keys move the ringed current file; Space
                        // switches it.
                        activeFocusOnTab: true
                        keyNavigationEnabled: false
                        highlightFollowsCurrentItem: false
                        Accessible.role: Accessible.List
                        Accessible.name: qsTr("Files to import")
                        Keys.onPressed: (event) => {
                            const to = ListKeys.target(event, currentIndex, count, ListKeys.pageRows(list, 28))
                            if (to >= 0) {
                                currentIndex = to
                                positionViewAtIndex(to, ListView.Contain)
                            } else if (event.key === Qt.Key_Space && currentItem && !sheet.controller.isImporting
                                       && !currentItem.alreadyInLibrary) {
                                sheet.controller.setSelected(currentItem.trackId, !currentItem.isSelected)
                            } else {
                                return
                            }
                            event.accepted = true
                        }
                        section.property: "sectionKey"
                        section.criteria: ViewSection.FullString
                        section.delegate: RowLayout {
                            id: header
                            required property string section
                            width: ListView.view.width
                            spacing: 8
                            Label {
                                Layout.leftMargin: 12
                                Layout.topMargin: 8
                                Layout.bottomMargin: 2
                                Layout.fillWidth: true
                                // Files without an artist group under an empty
                                // artist part; the header names it.
                                text: header.section.startsWith(" \u2014 ")
                                      ? qsTr("Unknown Artist") + header.section : header.section
                                textFormat: Text.PlainText
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                            }
                            Label {
                                objectName: "sectionCount"
                                Layout.rightMargin: 12
                                Layout.topMargin: 8
                                Layout.bottomMargin: 2
                                text: {
                                    sheet.candidates.sectionRevision
                                    return qsTr("%1/%2 selected")
                                        .arg(sheet.candidates.sectionSelectedCount(header.section))
                                        .arg(sheet.candidates.sectionSize(header.section))
                                }
                                textFormat: Text.PlainText
                                color: Theme.secondary
                            }
                        }
                        delegate: ImportReviewRow {
                            id: candidateRow
                            width: ListView.view.width
                            FocusRing {
                                shown: list.activeFocus && candidateRow.ListView.isCurrentItem
                            }
                            locked: sheet.controller.isImporting
                            onSelectionToggled: (trackId, selected) => sheet.controller.setSelected(trackId, selected)
                        }
                    }
                }
            }

            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

            Label {
                objectName: "unreadableFiles"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 8
                visible: text.length > 0
                text: sheet.controller.unreadableText
                textFormat: Text.PlainText
                color: Theme.secondary
                elide: Text.ElideRight
            }
            // Which files, and why: a few lines, scrolling when there are more.
            ListView {
                id: unreadableList
                objectName: "unreadableList"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.preferredHeight: Math.min(contentHeight, 4 * 18)
                visible: count > 0
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: sheet.controller.unreadableDetails
                ScrollBar.vertical: ScrollBar { }
                delegate: Label {
                    required property var modelData
                    width: ListView.view.width
                    height: 18
                    text: qsTr("%1 — %2").arg(modelData.name).arg(modelData.cause)
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.secondary
                    elide: Text.ElideMiddle
                    verticalAlignment: Text.AlignVCenter
                }
            }

            ColumnLayout {
                objectName: "importProgress"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 12
                visible: sheet.controller.isImporting
                spacing: 4
                Label {
                    objectName: "importProgressText"
                    text: sheet.controller.isCancellingImport ? qsTr("Cancelling after this file…")
                                                              : sheet.controller.importProgressText
                    textFormat: Text.PlainText
                    color: Theme.secondary
                }
                ProgressBar {
                    objectName: "importProgressBar"
                    Layout.fillWidth: true
                    from: 0
                    to: Math.max(1, sheet.controller.importTotal)
                    value: Math.max(0, sheet.controller.importPosition - 1)
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 8
                ThemedRadioButton {
                    objectName: "copyFilesChoice"
                    text: qsTr("Copy files")
                    checked: sheet.controller.copyFiles
                    enabled: !sheet.controller.isImporting
                    onClicked: sheet.controller.copyFiles = true
                }
                ThemedRadioButton {
                    objectName: "moveFilesChoice"
                    text: qsTr("Move files")
                    checked: !sheet.controller.copyFiles
                    enabled: !sheet.controller.isImporting
                    onClicked: sheet.controller.copyFiles = false
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "cancelButton"
                    text: qsTr("Cancel")
                    enabled: !sheet.controller.isCancellingImport
                    onClicked: sheet.cancel()
                }
                DefaultButton {
                    objectName: "importButton"
                    text: sheet.controller.importButtonTitle
                    enabled: sheet.controller.selectedCount > 0 && !sheet.controller.isImporting
                    onClicked: sheet.controller.startImport()
                }
            }
        }
    }

    function importIfSelected() {
        if (!controller.isScanning && !controller.isImporting && controller.selectedCount > 0 && !failedAlert.visible)
            controller.startImport()
    }

    // While files are being placed, Cancel stops after the one in hand and
    // the sheet closes when the run ends.
    function cancel() {
        if (controller.isImporting)
            controller.cancelImport()
        else
            controller.isPresented = false
    }

    Sheet {
        id: failedAlert
        objectName: "importFailedAlert"
        modal: true
        closePolicy: Popup.CloseOnEscape
        title: qsTr("Import Failed")
        width: 380
        visible: sheet.controller.hasImportError
        standardButtons: Dialog.Ok
        // OK and every other way of closing clear the error.
        onClosed: sheet.controller.clearImportError()
        Label {
            width: parent.width
            text: sheet.controller.importError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
}
