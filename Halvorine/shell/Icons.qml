pragma Singleton
import QtQuick

// The symbol names the screens use, as freedesktop icon names (Breeze
// supplies them where the desktop theme does not).
QtObject {
    readonly property var names: ({
        "music.note": "view-media-track",
        "music.note.list": "view-media-playlist",
        "music.note.house": "folder-music",
        "mic": "audio-input-microphone",
        "mic.slash": "microphone-sensitivity-muted",
        "externaldrive": "drive-removable-media",
        "externaldrive.fill": "drive-removable-media",
        "externaldrive.badge.xmark": "drive-removable-media",
        "chevron.down": "go-down",
        "chevron.up": "go-up",
        "wrench.and.screwdriver": "tools",
        "opticaldisc": "media-optical-audio",
        "gearshape": "configure",
        "waveform": "view-media-visualization",
        "arrow.triangle.2.circlepath": "folder-sync",
        "arrow.clockwise": "view-refresh",
        "plus": "list-add",
        "pencil": "document-edit",
        "minus.circle.fill": "list-remove",
        "eject": "media-eject",
        "folder": "document-open-folder",
        "flag.fill": "flag",
        "exclamationmark.triangle": "dialog-warning",
        "plus.circle": "list-add",
        "arrow.right.circle": "go-next",
        "pencil.circle": "document-edit",
        "minus.circle": "list-remove",
        "checkmark.circle": "dialog-ok",
        "checkmark.circle.fill": "emblem-success",
        "exclamationmark.triangle.fill": "dialog-warning",
        "magnifyingglass": "edit-find",
        "xmark.circle.fill": "edit-clear",
        "folder.badge.plus": "folder-new",
        "wand.and.sparkles": "tools-wizard",
        "mic.badge.plus": "mic-ready",
        "arrow.down.circle": "download",
        "exclamationmark.circle.fill": "emblem-error",
        "exclamationmark.arrow.circlepath": "view-refresh",
        "slider.horizontal.3": "configure",
        "plus.circle.fill": "list-add",
        "chevron.right": "go-next",
        "chevron.left": "go-previous"
    })

    function name(symbol) {
        const mapped = names[symbol]
        return mapped !== undefined ? mapped : symbol
    }
}
