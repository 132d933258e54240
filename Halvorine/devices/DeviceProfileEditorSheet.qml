import QtQuick
import Halvorine
import QtQuick.Controls

// The device profile editor, for a new profile (no profileID) or an existing
// one. Not built yet.
Dialog {
    required property WindowState windowState
    property string profileID

    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: 420
    height: 260
    standardButtons: Dialog.Close

    ContentUnavailableView {
        anchors.fill: parent
        title: qsTr("Device Profile")
        symbol: "externaldrive"
        description: qsTr("The device profile editor is not part of this version yet.")
    }
}
