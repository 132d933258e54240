import QtQuick
import Halvorine

// A running download's ring: the arc starts at twelve o'clock and grows
// clockwise to `value` (0…1).
Canvas {
    id: ring
    property real value: 0

    implicitWidth: 16
    implicitHeight: 16
    onValueChanged: requestPaint()
    onWidthChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const centre = width / 2
        const r = centre - 1
        ctx.lineWidth = 2
        ctx.lineCap = "butt"
        ctx.strokeStyle = Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.3)
        ctx.beginPath()
        ctx.arc(centre, centre, r, 0, 2 * Math.PI)
        ctx.stroke()
        const fraction = Math.max(0, Math.min(1, value))
        if (fraction <= 0)
            return
        ctx.lineCap = "round"
        ctx.strokeStyle = Theme.accent
        ctx.beginPath()
        ctx.arc(centre, centre, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * fraction)
        ctx.stroke()
    }
}
