import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// One row of the playlists sidebar: a section header, or a playlist or smart
// playlist with its track count under its name.
ItemDelegate {
    id: row
    required property int index
    required property int kind
    required property string recordID
    required property string name
    required property string countText
    required property bool selected
    readonly property bool isHeader: kind === PlaylistSidebarModel.PlaylistsHeader
                                     || kind === PlaylistSidebarModel.SmartPlaylistsHeader

    // The keyboard's current row: a ring round it.
    property bool keyboardCurrent: false
    signal menuRequested()

    highlighted: selected
    enabled: true
    // Read as one list row: its name, then how many tracks it holds.
    text: name
    Accessible.role: Accessible.ListItem
    Accessible.name: isHeader || countText.length === 0 ? name : name + ", " + countText
    Accessible.selected: selected
    hoverEnabled: !isHeader
    leftPadding: Theme.padding
    rightPadding: Theme.padding
    // Room inside the ring (2 wide, 2 in over a fill) for the lines.
    topPadding: isHeader ? 10 : 4
    bottomPadding: 4
    background: Rectangle {
        color: row.highlighted ? Theme.accent : "transparent"
        radius: 4
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        FocusRing {
            shown: row.keyboardCurrent
            onFill: row.highlighted
        }
    }

    contentItem: RowLayout {
        spacing: 6
        SymbolImage {
            visible: row.kind === PlaylistSidebarModel.SmartPlaylist
            symbol: "wand.and.sparkles"
            size: 16
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label {
                objectName: "rowName"
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: row.isHeader ? Qt.font({ pointSize: Theme.captionFont.pointSize, weight: Font.DemiBold })
                                   : Theme.bodyFont
                color: row.highlighted ? Theme.palette.highlightedText
                                       : (row.isHeader ? Theme.secondary : Theme.text)
            }
            Label {
                objectName: "rowCount"
                Layout.fillWidth: true
                visible: !row.isHeader
                text: row.countText
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: row.highlighted ? Theme.palette.highlightedText : Theme.secondary
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: !row.isHeader
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                row.menuRequested()
            else
                row.clicked()
        }
    }
}
