#pragma once

#include <QString>

namespace zelto {

// Plain string order: code points of the canonically composed (NFC) texts,
// case-sensitive and locale-independent. QString's own operator< compares
// UTF-16 units, which puts characters above U+FFFF before U+E000..U+FFFF.
[[nodiscard]] int compareCodePoints(const QString &a, const QString &b);
[[nodiscard]] bool codePointLess(const QString &a, const QString &b);

struct CodePointLess
{
    bool operator()(const QString &a, const QString &b) const { return codePointLess(a, b); }
};

} // namespace zelto
