import QtQuick
import Halvorine

// A Loader whose view is made anew whenever `key` changes, so state kept
// inside the old view (an unsaved edit, a loaded picture) goes with it.
Loader {
    property string key

    onKeyChanged: {
        if (active) {
            active = false
            active = true
        }
    }
}
