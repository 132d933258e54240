import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

ScrollView {
    id: pane
    objectName: "formatsPane"
    contentWidth: availableWidth

    ColumnLayout {
        width: pane.availableWidth - 2 * Theme.padding
        x: Theme.padding
        spacing: Theme.padding

        Item { Layout.preferredHeight: 2 }

        FormSection {
            GridLayout {
                Layout.fillWidth: true
                columns: 2
                Label { id: outputFormatLabel; text: qsTr("Output format"); textFormat: Text.PlainText }
                ChoicePicker {
                    objectName: "outputFormatPicker"
                    label: outputFormatLabel.text
                    Layout.fillWidth: true
                    choices: [
                        { value: "keepSource", text: qsTr("Keep Original") },
                        { value: "mp3", text: qsTr("MP3") },
                        { value: "aac", text: qsTr("AAC") }
                    ]
                    value: App.settings.defaultOutputFormat
                    onChosen: (value) => App.settings.defaultOutputFormat = value
                }
                Label { id: bitrateLabel; text: qsTr("Bitrate"); textFormat: Text.PlainText }
                ChoicePicker {
                    objectName: "bitratePicker"
                    label: bitrateLabel.text
                    Layout.fillWidth: true
                    enabled: App.settings.defaultOutputFormat !== "keepSource"
                    choices: App.settings.bitrateOptions.map(kbps => ({ value: kbps, text: kbps + " kbps" }))
                    value: App.settings.defaultBitrate
                    onChosen: (value) => App.settings.defaultBitrate = value
                }
            }
        }

        FormSection {
            Label {
                Layout.fillWidth: true
                text: qsTr("These defaults apply when creating new device profiles.")
                textFormat: Text.PlainText
                font: Theme.footnoteFont
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }

        FormSection {
            title: qsTr("CD Ripping")
            GridLayout {
                Layout.fillWidth: true
                columns: 2
                Label { id: readingModeLabel; text: qsTr("Reading mode"); textFormat: Text.PlainText }
                ChoicePicker {
                    objectName: "readingModePicker"
                    label: readingModeLabel.text
                    Layout.fillWidth: true
                    choices: [
                        { value: "iokit", text: qsTr("Direct (raw sectors)") },
                        { value: "aiff", text: qsTr("CDDA Filesystem (AIFF)") }
                    ]
                    value: App.settings.ripStrategy
                    onChosen: (value) => App.settings.ripStrategy = value
                }
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Direct (raw sectors) is faster and works on most drives. CDDA Filesystem is a fallback for drives that reject raw sector reads.")
                textFormat: Text.PlainText
                font: Theme.footnoteFont
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }

        Item { Layout.preferredHeight: 2 }
    }
}
