pragma Singleton
import QtQuick

// Fonts, spacing and the secondary colours, from the system palette.
QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property color text: palette.windowText
    readonly property color secondary: Qt.rgba(text.r, text.g, text.b, 0.62)
    readonly property color tertiary: Qt.rgba(text.r, text.g, text.b, 0.42)
    readonly property color accent: palette.highlight
    readonly property color separator: Qt.rgba(text.r, text.g, text.b, 0.14)

    readonly property real baseSize: Qt.application.font.pointSize > 0 ? Qt.application.font.pointSize : 10
    readonly property font titleFont: Qt.font({ pointSize: baseSize * 1.7, weight: Font.DemiBold })
    readonly property font headlineFont: Qt.font({ pointSize: baseSize * 1.1, weight: Font.DemiBold })
    readonly property font bodyFont: Qt.font({ pointSize: baseSize })
    readonly property font calloutFont: Qt.font({ pointSize: baseSize * 0.95 })
    readonly property font captionFont: Qt.font({ pointSize: baseSize * 0.85 })
    readonly property font footnoteFont: Qt.font({ pointSize: baseSize * 0.85 })

    readonly property int spacing: 8
    readonly property int padding: 12

    // The covers' rounded-corner mask, a layer effect: made the first time a
    // cover asks, in the background, so the graphical effects stay out of
    // the window's first frame (and out of a software-rendered window, which
    // does not draw them); null until it is ready.
    property Component coverMask: null
    property Component pendingCoverMask: null
    function requestCoverMask() {
        if (pendingCoverMask !== null)
            return
        pendingCoverMask = Qt.createComponent("ArtworkCornerMask.qml", Component.Asynchronous)
        const take = () => {
            if (pendingCoverMask.status === Component.Ready)
                coverMask = pendingCoverMask
            else if (pendingCoverMask.status === Component.Error)
                console.warn(pendingCoverMask.errorString())
        }
        pendingCoverMask.statusChanged.connect(take)
        take()
    }
}
