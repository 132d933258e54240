import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// One scanned file: its selection switch, its name and its status badge.
ItemDelegate {
    id: row
    required property string trackId
    required property string name
    required property string status
    required property bool isSelected
    // While an import runs the selection it started with stays as it is.
    property bool locked: false
    // The switch was flipped; the model's isSelected then moves it.
    signal selectionToggled(string trackId, bool selected)

    readonly property bool alreadyInLibrary: status === "alreadyInLibrary"

    hoverEnabled: false
    focusPolicy: Qt.NoFocus
    // Read as the row when its switch cannot be used: its file, whether it
    // will be imported, and its badge (Qt 6.4 keeps a delegate a list item,
    // so the state is said in words).
    text: name
    Accessible.name: [name, isSelected ? qsTr("to import") : qsTr("left out"), badge]
                     .filter(part => part.length > 0).join(", ")
    readonly property string badge: status === "new" ? "" : alreadyInLibrary ? qsTr("Already in library")
                                                                             : qsTr("Possible duplicate")
    // The list gives its current row the focus; the row passes it to its
    // switch while that can be used, so the arrows move from switch to
    // switch and a screen reader hears each: a check box named by the file
    // it imports.
    onActiveFocusChanged: if (activeFocus && rowSwitch.enabled) rowSwitch.forceActiveFocus()
    padding: 0
    leftPadding: 12
    rightPadding: 12
    topPadding: 2
    bottomPadding: 2

    contentItem: RowLayout {
        spacing: 8
        ThemedSwitch {
            id: rowSwitch
            objectName: "candidateSwitch"
            // Shows the model's selection; a flip asks for the change and
            // the model's answer moves it.
            checked: row.isSelected
            enabled: !row.alreadyInLibrary && !row.locked
            focusPolicy: Qt.NoFocus
            onToggled: {
                row.selectionToggled(row.trackId, checked)
                checked = Qt.binding(() => row.isSelected)
            }
            Accessible.name: qsTr("Import “%1”").arg(row.name)
            Accessible.description: row.badge
        }
        Label {
            objectName: "candidateName"
            Layout.fillWidth: true
            text: row.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: row.alreadyInLibrary ? Theme.secondary : Theme.text
        }
        RowLayout {
            objectName: "candidateBadge"
            visible: row.status !== "new"
            spacing: 4
            SymbolImage {
                symbol: row.alreadyInLibrary ? "flag.fill" : "exclamationmark.triangle"
                size: 12
            }
            Label {
                text: row.badge
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: row.alreadyInLibrary ? Theme.secondary : Theme.warning
            }
        }
    }
}
