import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine

// Format badge, bit rate, sample rate, tempo, playing time and the path.
ColumnLayout {
    id: technical
    required property TrackEditorController editor
    spacing: 5

    readonly property font caption2Font: Qt.font({ pointSize: Theme.baseSize * 0.75 })

    Rectangle {
        Layout.fillWidth: true
        Layout.bottomMargin: 2
        implicitHeight: 1
        color: Theme.separator
    }

    RowLayout {
        spacing: 8

        Label {
            objectName: "formatBadge"
            text: technical.editor.formatBadge
            textFormat: Text.PlainText
            font: Qt.font({ pointSize: Theme.baseSize * 0.75, weight: Font.Medium })
            leftPadding: 6
            rightPadding: 6
            topPadding: 2
            bottomPadding: 2
            background: Rectangle {
                radius: 4
                color: Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.15)
            }
        }
        Repeater {
            model: [technical.editor.bitrateText, technical.editor.sampleRateText, technical.editor.tempoText,
                    technical.editor.timeText]
            delegate: Label {
                required property string modelData
                text: modelData
                textFormat: Text.PlainText
                font: Theme.captionFont
                color: Theme.secondary
                visible: text.length > 0
            }
        }
    }

    // One line, shortened in the middle so the file's name stays; the
    // whole path on hover.
    Label {
        id: pathLabel
        objectName: "trackPath"
        Layout.fillWidth: true
        Layout.topMargin: 2
        text: technical.editor.path
        textFormat: Text.PlainText
        font: technical.caption2Font
        color: Theme.secondary
        elide: Text.ElideMiddle
        maximumLineCount: 1
        ToolTip.text: technical.editor.path
        ToolTip.visible: pathHover.hovered && pathLabel.truncated
        ToolTip.delay: 600
        HoverHandler { id: pathHover }
    }
}
