#pragma once

#include <QString>

namespace zelto {

// Plain string order: code points of the canonically composed (NFC) texts,
// case-sensitive and locale-independent. QString's own operator< compares
// UTF-16 units, which puts characters above U+FFFF before U+E000..U+FFFF.
[[nodiscard]] int compareCodePoints(const QString &a, const QString &b);
[[nodiscard]] bool codePointLess(const QString &a, const QString &b);
// Artists in that order, except that a blank one (no artist, shown as
// "Unknown Artist") comes after every named one, where people look for it.
[[nodiscard]] int compareArtists(const QString &a, const QString &b);
// Albums the same way: a blank one ("Unknown Album") after every named one.
[[nodiscard]] int compareAlbums(const QString &a, const QString &b);
// compareCodePoints() for texts already composed (NFC): no scan or copy.
[[nodiscard]] int compareComposed(const QString &a, const QString &b);
[[nodiscard]] bool isBlank(const QString &text);

struct CodePointLess
{
    bool operator()(const QString &a, const QString &b) const { return codePointLess(a, b); }
};

} // namespace zelto
