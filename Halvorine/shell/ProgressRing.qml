import QtQuick
import Halvorine

// A small determinate progress ring (0…1), 14 px.
Canvas {
    id: ring
    property real value: 0

    width: 14
    height: 14
    onValueChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const centre = width / 2
        const r = centre - 1.5
        ctx.lineWidth = 2.5
        ctx.strokeStyle = Theme.separator
        ctx.beginPath()
        ctx.arc(centre, centre, r, 0, 2 * Math.PI)
        ctx.stroke()
        ctx.strokeStyle = Theme.accent
        ctx.beginPath()
        ctx.arc(centre, centre, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * Math.max(0, Math.min(1, value)))
        ctx.stroke()
    }
}
