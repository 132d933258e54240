/*
 * Orders strings by Unicode code point after NFC composition, with a shortcut for pure ASCII. A
 * raw UTF-16 comparison is remapped so surrogate pairs sort above the rest of the BMP. Artist and
 * album comparisons also put blank names last.
 */
#include "TextOrder.h"

#include <algorithm>

namespace zelto {

namespace {
// Maps a UTF-16 unit so that unit order equals code-point order: surrogates
// (D800..DFFF) move above E000..FFFF.
inline char16_t fixup(char16_t u)
{
    // For example, U+E000 maps to 0xD800 and U+FFFF to 0xF7FF. A high surrogate at 0xD800 maps to
    // 0xF800, so any character above U+FFFF sorts after every BMP character.
    if (u >= 0xD800) {
        if (u >= 0xE000)
            return char16_t(u - 0x800);
        return char16_t(u + 0x2000);
    }
    return u;
}

int compareRaw(const QString &a, const QString &b)
{
    const qsizetype n = qMin(a.size(), b.size());
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return fixup(pa[i]) < fixup(pb[i]) ? -1 : 1;
    }
    // When one string is a prefix of the other, the shorter comes first: "ab" before "abc".
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool isAscii(const QString &s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}
} // namespace

int compareCodePoints(const QString &a, const QString &b)
{
    // NFC leaves ASCII text unchanged, so normalising it would only cost time.
    if (isAscii(a) && isAscii(b))
        return compareRaw(a, b);
    return compareRaw(a.normalized(QString::NormalizationForm_C), b.normalized(QString::NormalizationForm_C));
}

bool codePointLess(const QString &a, const QString &b)
{
    return compareCodePoints(a, b) < 0;
}

bool isBlank(const QString &text)
{
    // An empty string is blank too, since all_of over no characters is true.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

int compareComposed(const QString &a, const QString &b)
{
    return compareRaw(a, b);
}

int compareArtists(const QString &a, const QString &b)
{
    const bool blankA = isBlank(a);
    // A blank name sorts after every non-blank one: "" against "Abba" gives 1. Two blanks fall
    // through to the code-point comparison.
    if (blankA != isBlank(b))
        return blankA ? 1 : -1;
    return compareCodePoints(a, b);
}

int compareAlbums(const QString &a, const QString &b)
{
    return compareArtists(a, b);
}

} // namespace zelto
