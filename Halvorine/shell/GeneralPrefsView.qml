import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

ScrollView {
    id: pane
    objectName: "generalPane"
    contentWidth: availableWidth
    // Follows the setting, so a folder chosen at onboarding shows at once.
    readonly property string libraryPath: App.settings.libraryRootPath

    ColumnLayout {
        width: pane.availableWidth - 2 * Theme.padding
        x: Theme.padding
        spacing: Theme.padding

        Item { Layout.preferredHeight: 2 }

        FormSection {
            title: qsTr("Library")
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: qsTr("Location")
                    textFormat: Text.PlainText
                }
                Label {
                    objectName: "libraryLocation"
                    Layout.fillWidth: true
                    text: pane.libraryPath.length > 0 ? pane.libraryPath : qsTr("Not set")
                    textFormat: Text.PlainText
                    color: Theme.secondary
                    elide: Text.ElideMiddle
                    horizontalAlignment: Text.AlignRight
                }
                Button {
                    objectName: "showInFileManagerButton"
                    text: qsTr("Show in File Manager")
                    onClicked: App.showInFileManager(pane.libraryPath)
                }
            }
        }

        FormSection {
            title: qsTr("Import")
            RowLayout {
                Label {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 8
                    text: qsTr("File handling")
                    textFormat: Text.PlainText
                }
                ColumnLayout {
                    spacing: 0
                    ThemedRadioButton {
                        objectName: "moveFilesSetting"
                        text: qsTr("Move files into library")
                        checked: !App.settings.copyImportedFiles
                        onClicked: App.settings.copyImportedFiles = false
                    }
                    ThemedRadioButton {
                        objectName: "copyFilesSetting"
                        text: qsTr("Copy files into library")
                        checked: App.settings.copyImportedFiles
                        onClicked: App.settings.copyImportedFiles = true
                    }
                }
            }
        }

        FormSection {
            title: qsTr("Updates")
            CheckForUpdatesView { }
        }

        Item { Layout.preferredHeight: 2 }
    }
}
