import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The device profile editor, for a new profile (no profileID) or an
// existing one. It closes only through its own buttons (Cancel answers
// Escape); nothing is stored before "Add Device" or "Save".
Sheet {
    id: sheet
    objectName: "deviceProfileEditor"
    required property WindowState windowState
    property string profileID
    readonly property DeviceProfileEditor editor: profileEditor

    modal: true
    closePolicy: Popup.NoAutoClose
    width: 460
    preferredHeight: 620
    padding: 0

    DeviceProfileEditor {
        id: profileEditor
        library: sheet.windowState.library
        volumeMonitor: App.volumeMonitor
        Component.onCompleted: existingProfileID = sheet.profileID
        onFolderPanelRequested: (startFolder, message, allowsCreation) => {
            folderDialog.openAt(startFolder, message, allowsCreation)
        }
    }

    FolderPanel {
        id: folderDialog
        objectName: "folderPanel"
        createFolder: (parent, name) => {
            const made = profileEditor.createFolder(parent, name)
            folderDialog.error = made.error
            return made.path
        }
        onChosen: (folder) => profileEditor.folderChosen(folder)
    }

    Shortcut {
        sequence: "Escape"
        enabled: sheet.opened && !folderDialog.visible
        onActivated: sheet.close()
    }

    // A switch labelled with outside text, drawn as plain text.
    component NameSwitch: ThemedSwitch {
        id: nameSwitch
        Layout.fillWidth: true
        contentItem: Label {
            text: nameSwitch.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            leftPadding: nameSwitch.indicator ? nameSwitch.indicator.width + nameSwitch.spacing : 0
        }
    }
    component Note: Label {
        color: Theme.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    component PathText: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        maximumLineCount: 1
        color: Theme.secondary
    }

    contentItem: ColumnLayout {
        spacing: 0

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: scroller.availableWidth - 40
                x: 20
                spacing: 10

                Item { implicitHeight: 8 }

                // A new profile: a volume no profile is bound to.
                FormSection {
                    title: qsTr("Device")
                    visible: profileEditor.isNew
                    Note {
                        objectName: "noVolumesText"
                        visible: !profileEditor.hasVolumes
                        text: qsTr("No removable volumes connected")
                    }
                    Note {
                        objectName: "allAddedText"
                        visible: profileEditor.hasVolumes && profileEditor.availableVolumes.length === 0
                        text: qsTr("All connected devices are already added.")
                    }
                    RowLayout {
                        visible: profileEditor.hasVolumes && profileEditor.availableVolumes.length > 0
                        Label { id: volumeLabel; text: qsTr("Volume") }
                        LabelledComboBox {
                            id: volumePicker
                            objectName: "volumePicker"
                            label: volumeLabel.text
                            Layout.fillWidth: true
                            model: [qsTr("Select a device…")].concat(profileEditor.availableVolumes.map(v => v.name))
                            currentIndex: profileEditor.volumePickerIndex
                            displayText: profileEditor.hasSelectedVolume ? profileEditor.selectedVolumeName
                                                                         : qsTr("Select a device…")
                            onActivated: (index) => profileEditor.chooseVolume(index - 1)
                        }
                    }
                    RowLayout {
                        Label { text: qsTr("Name") }
                        ThemedTextField {
                            objectName: "nameField"
                            Layout.fillWidth: true
                            placeholderText: qsTr("Name")
                            text: profileEditor.name
                            onTextEdited: profileEditor.name = text
                        }
                    }
                }

                FormSection {
                    title: qsTr("Sync Folder")
                    visible: profileEditor.isNew && profileEditor.hasSelectedVolume
                    RowLayout {
                        Label { text: qsTr("Path") }
                        PathText {
                            objectName: "syncFolderPath"
                            text: profileEditor.chosenRootPath
                        }
                        Button {
                            visible: profileEditor.selectedFolderPath.length > 0
                            text: qsTr("Reset")
                            flat: true
                            onClicked: profileEditor.resetSubfolder()
                        }
                        Button {
                            objectName: "chooseSubfolderButton"
                            text: qsTr("Choose Subfolder…")
                            onClicked: profileEditor.chooseFolder()
                        }
                    }
                }

                // An existing profile: any folder, chosen in the panel.
                FormSection {
                    title: qsTr("Device")
                    visible: !profileEditor.isNew
                    RowLayout {
                        Label { text: qsTr("Path") }
                        PathText {
                            objectName: "rootPathText"
                            text: profileEditor.rootPath.length > 0 ? profileEditor.rootPath : qsTr("No folder chosen")
                            color: profileEditor.rootPath.length > 0 ? Theme.secondary : Theme.tertiary
                        }
                        Button {
                            text: qsTr("Choose…")
                            onClicked: profileEditor.chooseFolder()
                        }
                    }
                    RowLayout {
                        Label { text: qsTr("Name") }
                        ThemedTextField {
                            objectName: "existingNameField"
                            Layout.fillWidth: true
                            placeholderText: qsTr("Name")
                            text: profileEditor.name
                            onTextEdited: profileEditor.name = text
                        }
                    }
                }

                FormSection {
                    title: qsTr("Music")
                    ThemedRadioButton {
                        text: qsTr("Full Library")
                        checked: profileEditor.syncScope === 0
                        onClicked: profileEditor.syncScope = 0
                    }
                    ThemedRadioButton {
                        objectName: "selectedScopeButton"
                        text: qsTr("Selected Playlists & Tracks")
                        checked: profileEditor.syncScope === 1
                        onClicked: profileEditor.syncScope = 1
                    }
                    ColumnLayout {
                        visible: profileEditor.syncScope === 1
                        spacing: 2
                        Note {
                            visible: profileEditor.playlists.length === 0 && profileEditor.smartPlaylists.length === 0
                            text: qsTr("No playlists in library")
                            font: Theme.captionFont
                        }
                        Repeater {
                            model: profileEditor.playlists
                            delegate: NameSwitch {
                                required property var modelData
                                text: modelData.name
                                checked: modelData.selected
                                onToggled: profileEditor.setPlaylistSelected(modelData.id, checked)
                            }
                        }
                        Note {
                            visible: profileEditor.smartPlaylists.length > 0
                            Layout.topMargin: 4
                            text: qsTr("Smart Playlists")
                            font: Theme.captionFont
                        }
                        Repeater {
                            model: profileEditor.smartPlaylists
                            delegate: NameSwitch {
                                required property var modelData
                                text: modelData.name
                                checked: modelData.selected
                                onToggled: profileEditor.setSmartPlaylistSelected(modelData.id, checked)
                            }
                        }
                    }
                }

                FormSection {
                    title: qsTr("Output Format")
                    Repeater {
                        model: [qsTr("Keep Original"), qsTr("MP3"), qsTr("AAC")]
                        delegate: ThemedRadioButton {
                            required property string modelData
                            required property int index
                            objectName: "format" + index
                            text: modelData
                            checked: profileEditor.outputFormat === index
                            onClicked: profileEditor.outputFormat = index
                        }
                    }
                    RowLayout {
                        visible: profileEditor.outputFormat !== 0
                        Label { id: bitrateLabel; text: qsTr("Bitrate") }
                        LabelledComboBox {
                            id: bitratePicker
                            objectName: "bitratePicker"
                            label: bitrateLabel.text
                            Layout.fillWidth: true
                            readonly property var rates: [128, 192, 256, 320]
                            model: rates.map(r => qsTr("%1 kbps").arg(r))
                            // A stored rate off the list stays as it is until one of the four is picked.
                            currentIndex: rates.indexOf(profileEditor.transcodeBitrate)
                            displayText: qsTr("%1 kbps").arg(profileEditor.transcodeBitrate)
                            onActivated: (index) => profileEditor.transcodeBitrate = rates[index]
                        }
                    }
                }

                FormSection {
                    title: qsTr("Folder Structure")
                    Repeater {
                        model: [qsTr("Artist / Album / Track"), qsTr("Mirror Library Layout"),
                                qsTr("Flat (all files in root)")]
                        delegate: ThemedRadioButton {
                            required property string modelData
                            required property int index
                            text: modelData
                            checked: profileEditor.folderStructure === index
                            onClicked: profileEditor.folderStructure = index
                        }
                    }
                }

                FormSection {
                    title: qsTr("Folders")
                    GridLayout {
                        columns: 2
                        Layout.fillWidth: true
                        Label { text: qsTr("Music") }
                        ThemedTextField {
                            objectName: "musicFolderField"
                            Layout.fillWidth: true
                            horizontalAlignment: TextInput.AlignRight
                            placeholderText: qsTr("Music")
                            text: profileEditor.musicFolder
                            onTextEdited: profileEditor.musicFolder = text
                        }
                        Label { text: qsTr("Podcasts") }
                        ThemedTextField {
                            objectName: "podcastsFolderField"
                            Layout.fillWidth: true
                            horizontalAlignment: TextInput.AlignRight
                            placeholderText: qsTr("Podcasts")
                            text: profileEditor.podcastsFolder
                            onTextEdited: profileEditor.podcastsFolder = text
                        }
                        Label { text: qsTr("Playlists") }
                        ThemedTextField {
                            objectName: "playlistsFolderField"
                            Layout.fillWidth: true
                            horizontalAlignment: TextInput.AlignRight
                            placeholderText: qsTr("Playlists")
                            text: profileEditor.playlistsFolder
                            onTextEdited: profileEditor.playlistsFolder = text
                        }
                    }
                }

                FormSection {
                    title: qsTr("Podcasts")
                    ThemedSwitch {
                        objectName: "syncPodcastsSwitch"
                        text: qsTr("Sync Podcast Episodes")
                        checked: profileEditor.syncPodcasts
                        onToggled: profileEditor.syncPodcasts = checked
                    }
                    Repeater {
                        model: profileEditor.syncPodcasts ? profileEditor.podcasts : []
                        delegate: NameSwitch {
                            required property var modelData
                            objectName: "podcastSwitch_" + modelData.title
                            text: modelData.title
                            checked: modelData.enabled
                            onToggled: profileEditor.setPodcastEnabled(modelData.id, checked)
                        }
                    }
                }

                Item { implicitHeight: 8 }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            Label {
                objectName: "problemText"
                Layout.fillWidth: true
                text: profileEditor.problem
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font: Theme.captionFont
                color: Theme.error
            }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            DefaultButton {
                objectName: "saveButton"
                text: profileEditor.isNew ? qsTr("Add Device") : qsTr("Save")
                enabled: profileEditor.canSave
                onClicked: {
                    if (profileEditor.save())
                        sheet.close()
                }
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened && profileEditor.canSave && !folderDialog.visible
        onActivated: {
            if (profileEditor.save())
                sheet.close()
        }
    }
}
