import QtQuick
import Qt5Compat.GraphicalEffects

// A layer effect that rounds the layered item's corners: the mask is the
// item `cornerMaskShape` of the layered item's parent (the item the effect
// is placed in), a hidden shape in the scene. Loaded through
// Theme.coverMask, never with the window's first frame.
OpacityMask {
    maskSource: parent ? parent.cornerMaskShape : null
}
