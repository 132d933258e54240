#include "StoreJson.h"

#include <bit>
#include <charconv>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelto {

QString StoreCodecError::message() const
{
    if (m_kind == Kind::invalidValue)
        return QStringLiteral("The data couldn’t be written because it isn’t in the correct format.");
    return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
}

namespace storejson {

// ---- string escaping --------------------------------------------------

namespace {

// Bytes a file URL's path may hold as they are, in any URL reader's strict
// reading: letters, digits and "-._~!$&'()*+,;=:@/".
constexpr bool plainPathByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@/").find(char(c)) != std::string_view::npos;
}


// What each ASCII byte becomes: 0 as it is, 'u' as "\u00XX", else the letter
// after the backslash.
constexpr std::array<char, 128> kEscapes = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c)
        table[size_t(c)] = 'u';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    return table;
}();

inline char *escapeAscii(unsigned char c, char *out)
{
    const char e = kEscapes[c];
    if (e == 0) {
        *out++ = char(c);
    } else if (e == 'u') {
        std::memcpy(out, "\\u00", 4);
        out[4] = kHex[c >> 4];
        out[5] = kHex[c & 0xF];
        out += 6;
    } else {
        out[0] = '\\';
        out[1] = e;
        out += 2;
    }
    return out;
}

#if defined(__SSE2__)
// Lanes that need an escape: below 0x20, '"', '\\' or '/'.
inline __m128i escapedBytes(__m128i v)
{
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    return _mm_or_si128(_mm_or_si128(control, quote), _mm_or_si128(backslash, slash));
}
#endif

} // namespace

char *escapeUtf8(const char *p, size_t n, char *out)
{
    const char *const end = p + n;
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        const unsigned mask = unsigned(_mm_movemask_epi8(escapedBytes(v)));
        if (mask == 0) {
            p += 16, out += 16;
            continue;
        }
        const int clean = std::countr_zero(mask);
        p += clean, out += clean;
        out = escapeAscii(static_cast<unsigned char>(*p++), out);
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80)
            *out++ = char(c); // UTF-8 bytes go through as they are
        else
            out = escapeAscii(c, out);
    }
    return out;
}

char *escapeUtf16(const char16_t *p, size_t n, char *out)
{
    const char16_t *const end = p + n;
    while (p < end) {
#if defined(__SSE2__)
        // Eight units at a time while they are plain ASCII: narrowed and
        // stored whole, then the first one that is not is handled below.
        if (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Units of 0x80 and above saturate to nonzero; packing then keeps
            // the low bytes of the ASCII ones.
            const __m128i high = _mm_subs_epu16(v, _mm_set1_epi16(0x7F));
            const __m128i bytes = _mm_packus_epi16(v, v);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), bytes);
            const __m128i wide = _mm_cmpeq_epi16(high, _mm_setzero_si128());
            // Per unit: plain ASCII and no escape.
            const __m128i needsEscape = escapedBytes(bytes);
            const unsigned ascii = unsigned(_mm_movemask_epi8(_mm_packs_epi16(wide, wide))) & 0xFF;
            const unsigned plain = ascii & ~unsigned(_mm_movemask_epi8(needsEscape)) & 0xFF;
            if (plain == 0xFF) {
                p += 8, out += 8;
                continue;
            }
            const int clean = std::countr_zero(~plain);
            p += clean, out += clean;
        }
#endif
        char32_t c = *p++;
        if (c < 0x80) {
            out = escapeAscii(static_cast<unsigned char>(c), out);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF)
                c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
            else
                c = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        if (c < 0x800) {
            out[0] = char(0xC0 | (c >> 6));
            out[1] = char(0x80 | (c & 0x3F));
            out += 2;
        } else if (c < 0x10000) {
            out[0] = char(0xE0 | (c >> 12));
            out[1] = char(0x80 | ((c >> 6) & 0x3F));
            out[2] = char(0x80 | (c & 0x3F));
            out += 3;
        } else {
            out[0] = char(0xF0 | (c >> 18));
            out[1] = char(0x80 | ((c >> 12) & 0x3F));
            out[2] = char(0x80 | ((c >> 6) & 0x3F));
            out[3] = char(0x80 | (c & 0x3F));
            out += 4;
        }
    }
    return out;
}

[[noreturn]] void fail(Kind kind, std::string_view key, const char *what)
{
    throw StoreCodecError(kind, QStringLiteral("%1: %2")
                                    .arg(QString::fromUtf8(key.data(), qsizetype(key.size())),
                                         QString::fromUtf8(what)));
}

void appendDouble(double value, std::string &out)
{
    if (!std::isfinite(value))
        throw StoreCodecError(Kind::invalidValue, QStringLiteral("non-finite number"));
    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string_view text(sci, size_t(res.ptr - sci));
    const bool negative = text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    const size_t ePos = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+'), text.data() + text.size(), exponent);
    char digits[24];
    int nd = 0;
    for (char c : text.substr(0, ePos)) {
        if (c != '.')
            digits[nd++] = c;
    }
    if (negative)
        out.push_back('-');
    if (value == 0) {
        out.push_back('0');
        return;
    }
    if (exponent < -4 || std::fabs(value) > 0x1.0p54) {
        out.push_back(digits[0]);
        if (nd > 1) {
            out.push_back('.');
            out.append(digits + 1, size_t(nd - 1));
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int absExp = exponent < 0 ? -exponent : exponent;
        if (absExp < 10)
            out.push_back('0');
        char expText[8];
        const auto end = std::to_chars(expText, expText + sizeof expText, absExp).ptr;
        out.append(expText, size_t(end - expText));
    } else if (exponent < 0) {
        out.append("0.");
        out.append(size_t(-exponent - 1), '0');
        out.append(digits, size_t(nd));
    } else if (nd <= exponent + 1) {
        out.append(digits, size_t(nd));
        out.append(size_t(exponent + 1 - nd), '0');
    } else {
        out.append(digits, size_t(exponent + 1));
        out.push_back('.');
        out.append(digits + exponent + 1, size_t(nd - exponent - 1));
    }
}

QByteArray encodedURL(const QUrl &u)
{
    QByteArray text = u.toEncoded();
    if (!u.isLocalFile() || (!text.contains('[') && !text.contains(']')))
        return text;
    const QByteArray prefix = u.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (!text.startsWith(prefix))
        return text;
    QByteArray out = prefix;
    for (qsizetype i = prefix.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (c == '[')
            out += "%5B";
        else if (c == ']')
            out += "%5D";
        else
            out += c;
    }
    return out;
}

void fileURLText(QByteArrayView path, std::string &out)
{
    out.assign("file://");
    for (const char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        // QUrl keeps "[" and "]" raw, which encodedURL escapes; it escapes
        // every other byte, UTF-8 ones included, in upper-case hex.
        if (plainPathByte(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHexUpper[c >> 4]);
            out.push_back(kHexUpper[c & 0xF]);
        }
    }
}

void checkText(const QByteArray &json)
{
    if (json.isEmpty())
        throw StoreCodecError(Kind::invalidJSON, QStringLiteral("empty or holds a NUL byte"));
    constexpr qsizetype kBytesPerPart = qsizetype(4) << 20;
    const char *data = json.constData();
    const qsizetype size = json.size();
    const int parts = int((size + kBytesPerPart - 1) / kBytesPerPart);
    std::vector<qsizetype> cuts{0};
    for (int k = 1; k < parts; ++k) {
        qsizetype cut = std::max(cuts.back(), qsizetype(k) * kBytesPerPart);
        while (cut < size && (uchar(data[cut]) & 0xC0) == 0x80)
            ++cut;
        cuts.push_back(cut);
    }
    cuts.push_back(size);
    std::atomic<bool> nul{false};
    std::atomic<bool> invalid{false};
    parallelFor(int(cuts.size()) - 1, [&](int part) {
        const char *begin = data + cuts[size_t(part)];
        const qsizetype length = cuts[size_t(part) + 1] - cuts[size_t(part)];
        // The in-situ parser stops at a NUL byte; JSON text never holds one raw.
        if (std::memchr(begin, 0, size_t(length)))
            nul = true;
        else if (!QByteArrayView(begin, length).isValidUtf8())
            invalid = true;
    });
    if (nul)
        throw StoreCodecError(Kind::invalidJSON, QStringLiteral("empty or holds a NUL byte"));
    if (invalid)
        throw StoreCodecError(Kind::invalidJSON, QStringLiteral("invalid UTF-8"));
}

QUuid readUuid(const Value &v, std::string_view key)
{
    if (!v.IsString())
        fail(Kind::typeMismatch, key, "expected a UUID string");
    const char *s = v.GetString();
    if (v.GetStringLength() != 36)
        fail(Kind::dataCorrupted, key, "invalid UUID string");
    std::array<char, 16> bytes{};
    int b = 0;
    for (int i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-')
                fail(Kind::dataCorrupted, key, "invalid UUID string");
            ++i;
            continue;
        }
        const int hi = hexValue(s[i]);
        const int lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            fail(Kind::dataCorrupted, key, "invalid UUID string");
        bytes[size_t(b++)] = char(hi << 4 | lo);
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), 16));
}

namespace {


// The path of a plain local file URL ("file:///" and then only plain bytes
// and escapes of text), decoded (UTF-8), or nullopt: the common case, read without
// parsing a URL. Anything else (a "." or an empty segment, an escaped "/" or
// "%", a control character, bytes that are not UTF-8) is left to QUrl.
std::optional<QByteArray> plainFilePath(std::string_view text)
{
    constexpr std::string_view kPrefix = "file://";
    if (!text.starts_with(kPrefix) || text.size() == kPrefix.size() || text[kPrefix.size()] != '/')
        return std::nullopt;
    // Decoded in place: a library reads one of these per track.
    QByteArray path(qsizetype(text.size() - kPrefix.size()), Qt::Uninitialized);
    char *const begin = path.data();
    char *out = begin;
    for (size_t i = kPrefix.size(); i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            const int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<unsigned char>(hi << 4 | lo);
            if (c < 0x20 || c == 0x7F || c == '/' || c == '%')
                return std::nullopt;
            i += 2;
        } else if (!plainPathByte(c)) {
            return std::nullopt;
        }
        // No "//" or "/." in the decoded path.
        if (out != begin && out[-1] == '/' && (c == '/' || c == '.'))
            return std::nullopt;
        *out++ = char(c);
    }
    path.truncate(out - begin);
    if (!QByteArrayView(path).isValidUtf8())
        return std::nullopt;
    return path;
}

} // namespace

TrackLocation readLocation(const Value &v, std::string_view key)
{
    if (!v.IsString())
        fail(Kind::typeMismatch, key, "expected a string");
    if (auto path = plainFilePath(std::string_view(v.GetString(), v.GetStringLength())))
        return TrackLocation::fromLocalFileUtf8(std::move(*path));
    return TrackLocation(readUrl(v, key));
}

QUrl readUrl(const Value &v, std::string_view key)
{
    if (!v.IsString())
        fail(Kind::typeMismatch, key, "expected a string");
    if (auto path = plainFilePath(std::string_view(v.GetString(), v.GetStringLength()))) {
        QString text = QString::fromUtf8(*path);
        text.squeeze();
        return QUrl::fromLocalFile(text);
    }
    const QString text = readString(v, key);
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        fail(Kind::dataCorrupted, key, "invalid URL string");
    // Rebuilt from its path, a file URL equals the one a scan makes for the
    // same file even where the text escapes a character Qt keeps raw, and its
    // path string is held at its exact size: parsing the text reserves
    // several times the path for percent-decoding and never gives it back,
    // and the decoded path comes with room to spare, which the URL keeps
    // (it holds the string it is given unless a character needs escaping).
    if (url.isLocalFile() && !url.hasQuery() && !url.hasFragment()) {
        QString path = url.toLocalFile();
        path.squeeze();
        url = QUrl::fromLocalFile(path);
    }
    return url;
}

QList<QUuid> readUuidList(const Value &v, std::string_view key)
{
    const Value &array = readArray(v, key);
    QList<QUuid> ids;
    ids.reserve(array.Size());
    for (const Value &e : array.GetArray())
        ids.append(readUuid(e, key));
    return ids;
}

size_t emittedSize(const Pieces &pieces)
{
    size_t total = 2 + pieces.size();
    for (const auto &piece : pieces)
        total += piece.GetSize();
    return total;
}

QByteArray joinPieces(const Pieces &pieces)
{
    QByteArray out;
    out.reserve(qsizetype(emittedSize(pieces)));
    emitPieces(pieces, appendingTo(out));
    return out;
}

} // namespace storejson

QByteArray StoreCodec::formatDouble(double value)
{
    std::string out;
    storejson::appendDouble(value, out);
    return QByteArray(out.data(), qsizetype(out.size()));
}

} // namespace zelto
