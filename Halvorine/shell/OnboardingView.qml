import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// First run: where the library lives, and whether imports move or copy.
// Writes nothing itself; "Get Started" hands both to onComplete, and a folder
// that cannot be used shows why below.
Pane {
    id: onboarding
    signal complete(string path, bool copyFiles)

    property alias libraryPath: pathField.text
    property bool copyFiles: false

    // Return where nothing else takes it, the folder field's included.
    function pressDefaultButton() {
        if (!getStarted.enabled)
            return false
        getStarted.clicked()
        return true
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: 380
        spacing: 0

        SymbolImage {
            Layout.alignment: Qt.AlignHCenter
            symbol: "music.note.house"
            size: 52
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            text: qsTr("Welcome to Halvorine")
            textFormat: Text.PlainText
            font: Theme.titleFont
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 20
            text: qsTr("Choose where to keep your music library.\nHalvorine will manage files in this folder.")
            textFormat: Text.PlainText
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 24
            spacing: 6
            ThemedTextField {
                id: pathField
                objectName: "libraryPathField"
                Layout.fillWidth: true
                placeholderText: qsTr("Library folder")
                text: App.coordinator.defaultLibraryPath
                selectByMouse: true
            }
            Button {
                objectName: "browseButton"
                text: qsTr("Browse…")
                onClicked: folderPanel.openAt(FolderChoice.nearestFolder(pathField.text.trim()),
                                              qsTr("Choose a folder for your Halvorine library."), true)
            }
        }
        Label {
            Layout.topMargin: 20
            text: qsTr("File handling")
            textFormat: Text.PlainText
        }
        ThemedRadioButton {
            objectName: "moveFilesChoice"
            text: qsTr("Move imported files")
            checked: !onboarding.copyFiles
            onClicked: onboarding.copyFiles = false
        }
        ThemedRadioButton {
            objectName: "copyFilesChoice"
            text: qsTr("Copy imported files")
            checked: onboarding.copyFiles
            onClicked: onboarding.copyFiles = true
        }
        Label {
            objectName: "onboardingError"
            Layout.fillWidth: true
            Layout.topMargin: 16
            visible: text.length > 0
            text: App.coordinator.onboardingError
            textFormat: Text.PlainText
            color: Theme.error
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        DefaultButton {
            id: getStarted
            objectName: "getStartedButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 32
            text: qsTr("Get Started")
            font.pointSize: Theme.baseSize * 1.15
            padding: 10
            enabled: App.coordinator.canGetStarted(pathField.text)
            onClicked: onboarding.complete(pathField.text, onboarding.copyFiles)
        }
    }

    FolderPanel {
        id: folderPanel
        objectName: "libraryFolderPanel"
        onChosen: (folder) => pathField.text = Format.localPath(folder)
    }
}
