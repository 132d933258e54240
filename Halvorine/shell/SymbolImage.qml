import QtQuick
import Halvorine

// A symbol drawn from the icon theme at a square size.
Image {
    property string symbol
    property int size: 16

    source: symbol.length > 0 ? "image://icon/" + Icons.name(symbol) : ""
    sourceSize: Qt.size(size, size)
    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
}
