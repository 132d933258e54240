import QtQuick
import Halvorine

// A screen compiled the first time it is shown, so the window's first frame
// does not wait for it.
Loader {
    property string file
    property WindowState screenState
    focus: true
    Component.onCompleted: setSource(file, { windowState: screenState })
}
