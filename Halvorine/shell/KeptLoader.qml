import QtQuick

// A Loader whose item is made the first time `wanted` is true, then kept:
// for parts most windows never show, so that no start waits for them.
Loader {
    property bool wanted: false
    active: false
    onWantedChanged: if (wanted) active = true
    Component.onCompleted: if (wanted) active = true
}
