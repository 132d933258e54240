import QtQuick
import Halvorine
import QtQuick.Controls
import QtQuick.Layouts

// Notices about the library itself across the top of the window: a store
// file that could not be read (kept aside, or left while another program
// wrote it), a library folder that is not there (its drive not connected),
// and tracks whose files were missing when it came back. Never silent.
Rectangle {
    id: bar
    required property WindowState windowState
    readonly property bool rootMissing: windowState.library !== null && !windowState.library.rootAvailable
    readonly property int missingTracks: windowState.library !== null ? windowState.library.missingTrackCount : 0
    readonly property bool showing: rootMissing || missingTracks > 0 || windowState.storeNotices.length > 0

    visible: showing
    implicitHeight: showing ? rows.implicitHeight + 2 * Theme.spacing : 0
    // The rows and the dialog are made when first needed, then kept: most
    // starts have nothing to say here.
    color: Qt.rgba(0.95, 0.65, 0.1, Theme.palette.window.hslLightness < 0.5 ? 0.28 : 0.22)

    // The folder is there but does not say it is the library's (its hidden
    // marker was lost, or it is an empty mount point): only the person knows.
    Loader {
        id: adoptDialog
        active: false
        function open() {
            active = true
            // What the folder holds now, not when the dialog was first made.
            item.findings = bar.windowState.library.rootFindings()
            item.open()
        }
        sourceComponent: Sheet {
            id: adoptSheet
            property string findings
            objectName: "adoptRootDialog"
            modal: true
            width: 440
            closePolicy: Popup.CloseOnEscape
            title: qsTr("Use This Folder for the Library?")
            Label {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: adoptSheet.findings + " "
                      + qsTr("Use it only if it is your library folder. If the library is on a drive that isn’t connected, connect it and choose Check Again instead.")
            }
            footer: DialogButtonBox {
                Button {
                    objectName: "adoptRootButton"
                    text: qsTr("Use This Folder")
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                Button {
                    text: qsTr("Cancel")
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }
            onAccepted: bar.windowState.library.adoptRoot()
        }
    }

    KeptLoader {
        id: rows
        wanted: bar.showing
        anchors.fill: parent
        anchors.leftMargin: Theme.padding
        anchors.rightMargin: Theme.padding
        anchors.topMargin: Theme.spacing
        anchors.bottomMargin: Theme.spacing
        sourceComponent: ColumnLayout {
            spacing: Theme.spacing

            // Files still missing after the folder came back may be on their way;
            // many of them leave only on the person's word.
            RowLayout {
                visible: bar.missingTracks > 0
                spacing: Theme.spacing
                SymbolImage { symbol: "exclamationmark.triangle" }
                Label {
                    objectName: "missingTracksNotice"
                    Layout.fillWidth: true
                    text: bar.windowState.library !== null ? bar.windowState.library.missingTracksWords : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
                Button {
                    objectName: "removeMissingTracksButton"
                    text: qsTr("Remove")
                    onClicked: bar.windowState.library.removeMissingTracks()
                }
                Button {
                    objectName: "keepMissingTracksButton"
                    visible: bar.windowState.library !== null && bar.windowState.library.missingTracksNeedWord
                    text: qsTr("Keep")
                    onClicked: bar.windowState.library.keepMissingTracks()
                }
            }

            RowLayout {
                visible: bar.rootMissing
                spacing: Theme.spacing
                SymbolImage { symbol: "exclamationmark.triangle" }
                Label {
                    objectName: "rootUnavailableNotice"
                    Layout.fillWidth: true
                    text: qsTr("The library folder isn’t available. Is its drive connected?")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
                Button {
                    objectName: "useFolderButton"
                    visible: bar.windowState.library !== null && bar.windowState.library.rootAdoptable
                    text: qsTr("Use This Folder…")
                    onClicked: adoptDialog.open()
                }
                Button {
                    text: qsTr("Check Again")
                    onClicked: bar.windowState.library.recheckRoot(true)
                }
            }

            Repeater {
                model: bar.windowState.storeNotices
                delegate: RowLayout {
                    required property var modelData
                    spacing: Theme.spacing
                    SymbolImage { symbol: "exclamationmark.triangle" }
                    Label {
                        objectName: "storeNotice"
                        Layout.fillWidth: true
                        text: modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                    }
                    Button {
                        text: qsTr("Show in File Manager")
                        onClicked: App.showInFileManager(modelData.path)
                    }
                }
            }
            Button {
                visible: bar.windowState.storeNotices.length > 0
                Layout.alignment: Qt.AlignRight
                text: qsTr("Close")
                onClicked: bar.windowState.dismissStoreNotices()
            }
        }
    }
}
