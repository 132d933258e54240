import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// The last scan's report: "in sync", or one line per kind of change, then
// the removal of the tracks whose files are missing.
ColumnLayout {
    id: report
    required property MaintenanceController controller
    property color destructive
    property color warning
    property color success
    signal removeRequested()

    spacing: 6

    MaintenanceReportLine {
        objectName: "inSyncLine"
        visible: report.controller.inSync
        text: qsTr("Library is in sync.")
        symbol: "checkmark.circle.fill"
        color: report.success
    }
    Repeater {
        objectName: "reportLines"
        model: report.controller.reportLines
        MaintenanceReportLine {
            required property var modelData
            text: modelData.text
            symbol: modelData.symbol
            color: modelData.kind === "warning" ? report.warning : Theme.text
        }
    }

    MaintenanceReportLine {
        objectName: "removalsAppliedLine"
        Layout.topMargin: 4
        visible: report.controller.removalsApplied
        text: qsTr("Removals applied.")
        symbol: "checkmark.circle"
        font: Theme.captionFont
        color: Theme.secondary
    }
    MaintenanceReportLine {
        objectName: "referencedWarning"
        Layout.topMargin: 4
        visible: !report.controller.removalsApplied && report.controller.referencedWarning.length > 0
        text: report.controller.referencedWarning
        symbol: "exclamationmark.triangle.fill"
        font: Theme.captionFont
        color: report.warning
    }
    Button {
        objectName: "removeMissingButton"
        Layout.topMargin: 4
        visible: !report.controller.removalsApplied && report.controller.pendingRemovalCount > 0
        text: report.controller.removeButtonText
        palette.buttonText: report.destructive
        onClicked: report.removeRequested()
    }
}
