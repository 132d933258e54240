import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The header of a playlist (pencil button to rename) or a smart playlist
// ("Edit…"): name over summary, the button, then "Export M3U8…".
BarBackground {
    id: header
    property string name
    property string summary
    property bool smart: false
    signal renameRequested()
    signal editRequested()
    signal exportRequested()

    implicitHeight: row.implicitHeight + 16

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 60
            spacing: 1
            Label {
                objectName: "headerName"
                Layout.fillWidth: true
                text: header.name
                textFormat: Text.PlainText
                font: Theme.headlineFont
                elide: Text.ElideRight
            }
            Label {
                objectName: "headerSummary"
                Layout.fillWidth: true
                text: header.summary
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondary
                elide: Text.ElideRight
            }
        }
        ToolButton {
            objectName: "renameButton"
            text: qsTr("Rename Playlist")
            display: AbstractButton.IconOnly
            visible: !header.smart
            flat: true
            icon.source: "image://icon/" + Icons.name("pencil")
            icon.width: 16
            icon.height: 16
            icon.color: Theme.secondary
            onClicked: header.renameRequested()
        }
        Button {
            objectName: "editButton"
            visible: header.smart
            text: qsTr("Edit…")
            font: Theme.captionFont
            padding: 4
            leftPadding: 8
            rightPadding: 8
            // Small, as wide as its text.
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            onClicked: header.editRequested()
        }
        Button {
            objectName: "exportButton"
            text: qsTr("Export M3U8…")
            font: Theme.captionFont
            padding: 4
            leftPadding: 8
            rightPadding: 8
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            onClicked: header.exportRequested()
        }
    }
}
