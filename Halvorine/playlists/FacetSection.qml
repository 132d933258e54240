import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// The editor's genre or artist section: a search field and a list of check
// boxes at most 160 high, or a message when the library has no such value.
ColumnLayout {
    id: section
    required property string title
    required property string emptyText
    required property string searchPlaceholder
    required property FacetOptionModel options
    property bool ready: true
    signal toggled(int row)

    spacing: 6

    EditorSectionTitle { text: section.title }

    Label {
        objectName: "emptyText"
        visible: section.ready && !section.options.hasOptions
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.bottomMargin: 8
        text: section.emptyText
        textFormat: Text.PlainText
        font: Theme.captionFont
        color: Theme.tertiary
    }

    ColumnLayout {
        visible: section.options.hasOptions
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        spacing: 0

        ThemedTextField {
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 6
            placeholderText: section.searchPlaceholder
            text: section.options.search
            onTextEdited: section.options.search = text
        }
        ListView {
            id: list
            objectName: "optionList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(26 * count + 8, 160)
            clip: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            model: section.options
            topMargin: 4
            bottomMargin: 4
            ScrollBar.vertical: ScrollBar { }
            delegate: ThemedCheckBox {
                required property int index
                required property string optionText
                required property bool optionChecked
                width: ListView.view.width - 16
                x: 8
                height: 26
                padding: 2
                font: Theme.calloutFont
                text: optionText
                // Each click flips membership in the draft; the box follows it.
                checkable: false
                checked: optionChecked
                contentItem: Label {
                    leftPadding: parent.indicator.width + 6
                    text: parent.text
                    textFormat: Text.PlainText
                    font: parent.font
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: section.toggled(index)
            }
        }
    }
}
