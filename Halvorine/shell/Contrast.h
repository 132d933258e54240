#pragma once

#include <QColor>
#include <QPalette>

namespace zelto {

// The contrast of two colours as a person reads text on a fill: from 1 (the
// same) to 21 (black on white), by their relative luminance.
[[nodiscard]] double contrastRatio(const QColor &a, const QColor &b);

// `fill` made darker (for light text) or lighter (for dark text), keeping its
// hue, until `text` on it reaches `ratio`; `fill` itself when it already does.
[[nodiscard]] QColor readableFill(const QColor &fill, const QColor &text, double ratio);

// The palette's selection colours in the active and inactive groups, made
// so selected text reads on its fill (4.5:1 and a little to spare for
// smoothed edges): a dark palette's text takes its dark base colour where
// that reads on the accent, else the accent darkens (or lightens).
void makeSelectionsReadable(QPalette &palette);

} // namespace zelto
