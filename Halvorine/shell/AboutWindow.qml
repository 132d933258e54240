import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

ZeltoWindow {
    id: about
    title: qsTr("About Halvorine")
    width: 340
    height: 240
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false

    Shortcut {
        sequences: ["Esc", StandardKey.Close]
        onActivated: about.close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: Theme.spacing
        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/Halvorine/Views/data/halvorine.svg"
            sourceSize: Qt.size(64, 64)
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Halvorine"
            textFormat: Text.PlainText
            font: Theme.headlineFont
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Version %1").arg(App.version)
            textFormat: Text.PlainText
            color: Theme.secondary
        }
        Item { Layout.fillHeight: true }
        Button {
            Layout.alignment: Qt.AlignRight
            text: qsTr("Close")
            onClicked: about.close()
        }
    }
}
