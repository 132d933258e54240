import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// What a check for updates found.
ZeltoWindow {
    id: result
    title: qsTr("Software Update")
    width: 380
    height: 160
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false

    property int outcome: Updater.UpToDate
    property string latestVersion
    property url downloadPage

    function present(outcome, latestVersion, downloadPage) {
        result.outcome = outcome
        result.latestVersion = latestVersion
        result.downloadPage = downloadPage
        show()
        raise()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: Theme.spacing
        Label {
            Layout.fillWidth: true
            text: result.outcome === Updater.UpdateAvailable
                  ? qsTr("Halvorine %1 is available.").arg(result.latestVersion)
                  : result.outcome === Updater.UpToDate
                    ? qsTr("Halvorine is up to date.")
                    : qsTr("The update check failed.")
            textFormat: Text.PlainText
            font: Theme.headlineFont
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: result.outcome === Updater.UpdateAvailable
                  ? qsTr("You have version %1.").arg(App.version)
                  : result.outcome === Updater.UpToDate ? qsTr("Version %1 is the newest.").arg(App.version)
                                                        : qsTr("Try again later.")
            textFormat: Text.PlainText
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            DefaultButton {
                text: qsTr("Open Download Page")
                visible: result.outcome === Updater.UpdateAvailable
                onClicked: {
                    App.updater.openDownloadPage(result.downloadPage)
                    result.close()
                }
            }
            Button {
                text: qsTr("Close")
                onClicked: result.close()
            }
        }
    }
}
