/*
 * Text and font helpers for the shell; each depends only on its arguments, apart from the default
 * locale used by formatCount and the font metrics and system font used by monospacedDigits.
 */
#include "shell/Formatters.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLocale>

#include <cmath>

namespace zelto {

QString formatDuration(double seconds)
{
    // 2^63 is exactly representable; anything at or beyond it would not fit.
    constexpr double limit = 9223372036854775808.0;
    // The conversion to qint64 is undefined outside its range, so such values are caught before
    // the cast.
    if (!std::isfinite(seconds) || seconds >= limit || seconds < -limit)
        return QStringLiteral("0:00");
    // Truncates toward zero, so 3725.9 gives 3725, shown as "1:02:05".
    const auto total = static_cast<qint64>(seconds);
    const qint64 hours = total / 3600;
    const qint64 minutes = (total % 3600) / 60;
    const qint64 secs = total % 60;
    if (total < 3600)
        return QString::asprintf("%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(secs));
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(hours), static_cast<long long>(minutes),
                             static_cast<long long>(secs));
}

QString trimSpacesAndTabs(const QString &text)
{
    // Separator_Space includes U+0020, the no-break space and the ideographic space; line feeds
    // are not in that category, so they are kept.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString formatCount(qint64 count)
{
    QLocale locale;
    // Clears OmitGroupSeparator, which the C locale sets, so grouping still happens there.
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(count);
}

QString escapeMnemonics(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

QFont monospacedDigits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    bool even = true;
    // Compares the advances of 1 to 9 with that of 0, and stops at the first one that differs.
    for (char digit = '1'; digit <= '9' && even; ++digit)
        even = metrics.horizontalAdvance(QLatin1Char(digit)) == zero;
    if (even)
        return font;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Keeps the size in the unit the font was given, with point size tried first.
    if (font.pointSizeF() > 0)
        fixed.setPointSizeF(font.pointSizeF());
    else if (font.pixelSize() > 0)
        fixed.setPixelSize(font.pixelSize());
    fixed.setWeight(font.weight());
    return fixed;
}

} // namespace zelto
