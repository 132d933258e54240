import QtQuick
import Halvorine

// The tinted band behind a header row, standing in for a bar material.
Rectangle {
    color: Qt.tint(Theme.palette.window, Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04))
}
