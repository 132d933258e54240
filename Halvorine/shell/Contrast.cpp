#include "shell/Contrast.h"

#include <algorithm>
#include <cmath>

namespace zelto {

namespace {

double luminance(const QColor &color)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableFill(const QColor &fill, const QColor &text, double ratio)
{
    if (contrastRatio(fill, text) >= ratio)
        return fill;
    const bool darken = luminance(text) > luminance(fill);
    QColor shade = fill.toHsl();
    const float hue = shade.hslHueF();
    const float saturation = shade.hslSaturationF();
    float lightness = shade.lightnessF();
    // Steps of 1% lightness: at most a hundred, and the end (black or
    // white) always reads.
    while (contrastRatio(shade, text) < ratio && lightness > 0.0F && lightness < 1.0F) {
        lightness = std::clamp(lightness + (darken ? -0.01F : 0.01F), 0.0F, 1.0F);
        shade = QColor::fromHslF(hue, saturation, lightness, fill.alphaF());
    }
    return shade.toRgb();
}

void makeSelectionsReadable(QPalette &palette)
{
    constexpr double kReadable = 4.7;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor fill = palette.color(group, QPalette::Highlight);
        const QColor text = palette.color(group, QPalette::HighlightedText);
        if (contrastRatio(fill, text) >= kReadable)
            continue;
        // A dark palette keeps its bright accent, which also draws focus
        // rings on the dark window, and takes its own dark base for the
        // text on it; elsewhere the accent darkens.
        const QColor base = palette.color(group, QPalette::Base);
        const bool dark = palette.color(group, QPalette::Window).lightnessF()
                          < palette.color(group, QPalette::WindowText).lightnessF();
        if (dark && contrastRatio(fill, base) >= kReadable)
            palette.setColor(group, QPalette::HighlightedText, base);
        else
            palette.setColor(group, QPalette::Highlight, readableFill(fill, text, kReadable));
    }
}

} // namespace zelto
