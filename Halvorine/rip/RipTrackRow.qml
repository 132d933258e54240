import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// One row of a rip screen track list: icon, number, title (with the error of
// a failed track), "In Library", duration.
ItemDelegate {
    id: row
    required property int index
    required property string numberText
    required property string title
    required property string durationText
    required property string status
    required property real fraction
    required property string errorMessage

    readonly property bool inLibrary: status === "inLibrary"
    Accessible.role: Accessible.ListItem
    Accessible.name: [numberText, title, durationText, statusWords, errorMessage]
                     .filter(part => part.length > 0).join(", ")
    readonly property string statusWords: ({ inLibrary: qsTr("in library"), waiting: qsTr("waiting"),
                                             ripping: qsTr("ripping"), done: qsTr("ripped"),
                                             failed: qsTr("failed") })[status] || ""

    width: ListView.view ? ListView.view.width : implicitWidth
    hoverEnabled: false
    focusPolicy: Qt.NoFocus
    topPadding: 5
    bottomPadding: 5
    leftPadding: Theme.padding
    rightPadding: Theme.padding

    contentItem: RowLayout {
        spacing: Theme.spacing

        RipStatusIcon {
            objectName: "statusIcon"
            status: row.status
            fraction: row.fraction
        }
        Label {
            Layout.preferredWidth: 24
            text: row.numberText
            textFormat: Text.PlainText
            font.family: "monospace"
            color: Theme.secondary
            horizontalAlignment: Text.AlignRight
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            // The title at its natural width, cut only when the row is too
            // narrow; "In Library" right after it.
            Item {
                Layout.fillWidth: true
                implicitHeight: rowTitle.implicitHeight
                Label {
                    id: rowTitle
                    objectName: "rowTitle"
                    width: Math.min(implicitWidth,
                                    parent.width - (inLibraryMark.visible ? inLibraryMark.implicitWidth + Theme.spacing : 0))
                    text: row.title
                    textFormat: Text.PlainText
                    color: row.inLibrary ? Theme.secondary : Theme.text
                    elide: Text.ElideRight
                }
                Label {
                    id: inLibraryMark
                    objectName: "inLibraryMark"
                    x: rowTitle.width + Theme.spacing
                    anchors.verticalCenter: rowTitle.verticalCenter
                    visible: row.inLibrary
                    text: qsTr("In Library")
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.secondary
                }
            }
            Label {
                objectName: "rowError"
                Layout.fillWidth: true
                visible: row.status === "failed"
                text: row.errorMessage
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.error
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Label {
            objectName: "rowDuration"
            visible: text.length > 0
            text: row.durationText
            textFormat: Text.PlainText
            font.family: "monospace"
            color: Theme.secondary
        }
    }
}
