pragma Singleton
import QtQuick
import Halvorine

// Fonts, spacing and the secondary colours, from the system palette.
QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property color text: palette.windowText
    // Both greys read at 4.5:1 or better on the window, base, alternate and
    // button colours of either palette; tertiary stays a step fainter.
    readonly property color secondary: Qt.rgba(text.r, text.g, text.b, 0.74)
    readonly property color tertiary: Qt.rgba(text.r, text.g, text.b, 0.66)
    readonly property color accent: palette.highlight
    readonly property color separator: Qt.rgba(text.r, text.g, text.b, 0.14)

    readonly property real baseSize: Qt.application.font.pointSize > 0 ? Qt.application.font.pointSize : 10
    readonly property font titleFont: Qt.font({ pointSize: baseSize * 1.7, weight: Font.DemiBold })
    readonly property font headlineFont: Qt.font({ pointSize: baseSize * 1.1, weight: Font.DemiBold })
    readonly property font bodyFont: Qt.font({ pointSize: baseSize })
    readonly property font calloutFont: Qt.font({ pointSize: baseSize * 0.95 })
    readonly property font captionFont: Qt.font({ pointSize: baseSize * 0.85 })
    readonly property font footnoteFont: Qt.font({ pointSize: baseSize * 0.85 })

    // Destructive actions (Delete, Unsubscribe, Remove from …) in red, in
    // menus and buttons alike; both shades read at 4.5:1 or better on the
    // palette's window, base and button colours.
    readonly property bool dark: palette.window.hslLightness < palette.windowText.hslLightness
    readonly property color destructive: dark ? "#ff9c9c" : "#c8000f"
    // The same red as text on a control tinted with it (a Retry button):
    // deeper in the light palette, where the tint lowers the contrast.
    readonly property color destructiveOnTint: dark ? "#ff9c9c" : "#a1000c"
    // What went wrong (a refused address, a failed fetch, a save that did not
    // happen), what to mind (a possible duplicate) and what will be added:
    // one shade each per palette, all at 4.5:1 or better on the same colours.
    readonly property color error: dark ? "#ff9c9c" : "#c8000f"
    readonly property color warning: dark ? "#ffb35c" : "#8f4c00"
    readonly property color positive: dark ? "#6fd88a" : "#17692c"
    // A control that cannot be used fades, icon and all.
    readonly property real disabledOpacity: 0.38
    // The ring of a radio button or switch in the dark palette: Fusion draws
    // it in a shade of the window colour, which all but vanishes there.
    readonly property color controlOutline: Qt.rgba(text.r, text.g, text.b, 0.55)
    // The same ring of a control that cannot be used: fainter, yet a switch
    // that is off still shows where it is (3:1 on the window and the lists).
    readonly property color disabledControlOutline: Qt.rgba(text.r, text.g, text.b, 0.4)
    // What shows behind a sheet: the window dimmed.
    readonly property color sheetDim: Qt.rgba(0, 0, 0, dark ? 0.5 : 0.28)

    // The sidebar: one width on every screen, kept when dragged.
    readonly property var sidebar: ({ width: 210, minimum: 160, maximum: 320 })
    // The content and detail columns of each screen: which one takes the
    // room left over (a device list is narrow, a device's detail needs the
    // room; a track list grows, its detail does not), the widths they start
    // at (for the one that fills, the width it keeps while the other can
    // give way), and the least each needs so that every control of the
    // screen stays inside.
    readonly property var columnPlans: ({
        "music": { fill: 1, widths: [520, 290], minimums: [460, 240] },
        "playlists": { fill: 1, widths: [0, 290], minimums: [462, 240] },
        "podcasts": { fill: 1, widths: [0, 320], minimums: [462, 240] },
        "devices": { fill: 2, widths: [270, 0], minimums: [200, 400] },
        "maintenance": { fill: 1, widths: [0, 240], minimums: [420, 200] },
        "cdRip": { fill: 1, widths: [0, 260], minimums: [440, 200] },
        "none": { fill: 1, widths: [0, 290], minimums: [300, 240] }
    })
    // A screen's plan for the three columns (sidebar, content, detail).
    function columnPlan(content) {
        const keys = {}
        keys[WindowState.Music] = "music"
        keys[WindowState.Playlists] = "playlists"
        keys[WindowState.Podcasts] = "podcasts"
        keys[WindowState.Devices] = "devices"
        keys[WindowState.Maintenance] = "maintenance"
        keys[WindowState.CdRip] = "cdRip"
        const key = keys[content] !== undefined ? keys[content] : "none"
        const plan = columnPlans[key]
        return { key: key, fill: plan.fill, widths: [sidebar.width].concat(plan.widths),
                 minimums: [sidebar.minimum].concat(plan.minimums),
                 maximums: [sidebar.maximum, Infinity, Infinity] }
    }
    // The most room any screen needs beside the sidebar, its divider included:
    // the sidebar gives way only where the window leaves less.
    readonly property int widestScreenMinimum: {
        let widest = 0
        for (const key in columnPlans)
            widest = Math.max(widest, columnPlans[key].minimums[0] + columnPlans[key].minimums[1] + 2)
        return widest
    }
    // The smallest window in which every screen's columns fit, with their
    // two dividers.
    readonly property int minimumWindowWidth: sidebar.minimum + 2 + widestScreenMinimum
    readonly property int minimumWindowHeight: 540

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
