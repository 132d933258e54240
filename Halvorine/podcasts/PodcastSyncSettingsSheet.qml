import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// Whether and which of one podcast's episodes download after each refresh.
// The rule is stored only by Save; Cancel and Escape leave it as it was.
Sheet {
    id: sheet
    property alias library: settings.library
    property alias podcastId: settings.podcastId

    modal: true
    closePolicy: Popup.NoAutoClose
    width: 400
    preferredHeight: 300
    padding: 0

    PodcastSyncSettings { id: settings; objectName: "syncSettings" }

    function save() {
        settings.save()
        sheet.close()
    }

    Shortcut {
        sequence: "Escape"
        enabled: sheet.opened
        onActivated: sheet.close()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened
        onActivated: sheet.save()
    }

    contentItem: ColumnLayout {
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 20
            spacing: 10

            Label {
                text: qsTr("Podcast")
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondary
            }
            Label {
                objectName: "settingsPodcastTitle"
                Layout.fillWidth: true
                text: settings.podcastTitle
                textFormat: Text.PlainText
                font: Theme.headlineFont
                elide: Text.ElideRight
            }
            Label {
                Layout.topMargin: 8
                text: qsTr("Auto-download")
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondary
            }
            ThemedSwitch {
                objectName: "autoSwitch"
                text: qsTr("Automatically download new episodes")
                checked: settings.autoEnabled
                onToggled: settings.autoEnabled = checked
            }
            RowLayout {
                objectName: "ruleRow"
                visible: settings.autoEnabled
                spacing: 12
                Label {
                    id: ruleLabel
                    text: qsTr("Rule")
                    textFormat: Text.PlainText
                }
                Button {
                    id: ruleButton
                    objectName: "ruleMenuButton"
                    text: settings.ruleLabel
                    // Shows its choice: read with what it chooses.
                    Accessible.name: qsTr("%1: %2").arg(ruleLabel.text).arg(settings.ruleLabel)
                    onClicked: ruleMenu.popup(ruleButton, 0, ruleButton.height)
                }
            }
            Item { Layout.fillHeight: true }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            DefaultButton {
                objectName: "saveButton"
                text: qsTr("Save")
                onClicked: sheet.save()
            }
        }
    }

    Menu {
        id: ruleMenu
        objectName: "ruleMenu"
        MenuItem {
            text: settings.labelFor(PodcastSyncSettings.LatestN, 1)
            onTriggered: settings.choose(PodcastSyncSettings.LatestN, 1)
        }
        MenuItem {
            text: settings.labelFor(PodcastSyncSettings.LatestN, 3)
            onTriggered: settings.choose(PodcastSyncSettings.LatestN, 3)
        }
        MenuItem {
            text: settings.labelFor(PodcastSyncSettings.LatestN, 5)
            onTriggered: settings.choose(PodcastSyncSettings.LatestN, 5)
        }
        MenuItem {
            text: settings.labelFor(PodcastSyncSettings.LatestN, 10)
            onTriggered: settings.choose(PodcastSyncSettings.LatestN, 10)
        }
        MenuSeparator {}
        MenuItem {
            text: settings.labelFor(PodcastSyncSettings.NewerThan, 7)
            onTriggered: settings.choose(PodcastSyncSettings.NewerThan, 7)
        }
        MenuItem {
            text: settings.labelFor(PodcastSyncSettings.NewerThan, 14)
            onTriggered: settings.choose(PodcastSyncSettings.NewerThan, 14)
        }
        MenuItem {
            text: settings.labelFor(PodcastSyncSettings.NewerThan, 30)
            onTriggered: settings.choose(PodcastSyncSettings.NewerThan, 30)
        }
    }
}
