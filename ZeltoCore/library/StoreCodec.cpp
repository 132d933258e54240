/*
 * Converts the library's records (tracks, playlists, smart playlists, device profiles, podcasts
 * and episodes) between their in-memory form and JSON text. RapidJSON keeps the structure, while
 * strings, numbers, UUIDs and URLs are written by hand so the output matches the stored files byte
 * for byte. Decoding has three stages: checkText first requires a non-empty, NUL-free, valid UTF-8
 * buffer; parseChecked then parses it in situ with nesting capped at kMaxDepth; finally Fields and
 * the read helpers pull each object's keys and throw StoreCodecError naming the key. Long lists
 * are encoded and decoded in chunks of kChunkSize on several threads, and encoded chunks are
 * joined by emitPieces. Track arrays also have a piecewise parse that falls back to one whole
 * parse on any doubt.
 */
#include "StoreCodec.h"

#include "Concurrency.h"

#include <QIODevice>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>


#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <string_view>

namespace zelto {

// invalidValue is raised by appendDouble while writing, so it gets the writing message; every
// other kind reports a fault found while reading.
QString StoreCodecError::message() const
{
    if (m_kind == Kind::invalidValue)
        return QStringLiteral("The data couldn’t be written because it isn’t in the correct format.");
    return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
}

namespace {

using Value = rapidjson::Value;
using Kind = StoreCodecError::Kind;

// ---- chunked work -------------------------------------------------------

// Large stores are converted in chunks of this many elements on several
// threads (parallelFor).
constexpr qsizetype kChunkSize = 2048;

// Runs work(begin, end) over consecutive ranges of kChunkSize elements.
template<typename F>
void forEachChunk(qsizetype count, F &&work)
{
    // Ceiling division. For a count of 5000 it gives (5000 + 2047) / 2048 = 3 chunks: [0, 2048),
    // [2048, 4096) and [4096, 5000). A count of 0 gives no chunks, so `work` never runs.
    const int chunks = int((count + kChunkSize - 1) / kChunkSize);
    parallelFor(chunks, [&](int chunk) {
        // The chunk index is widened before multiplying, so the start is computed in qsizetype.
        const qsizetype begin = qsizetype(chunk) * kChunkSize;
        // Only the last chunk is clipped short, to `count`.
        work(begin, qMin(count, begin + kChunkSize));
    });
}

// Builds a "key: what" message. Being [[noreturn]] lets readers such as readInt end with a call
// here and no return value.
[[noreturn]] void fail(Kind kind, std::string_view key, const char *what)
{
    throw StoreCodecError(kind, QStringLiteral("%1: %2")
                                    .arg(QString::fromUtf8(key.data(), qsizetype(key.size())),
                                         QString::fromUtf8(what)));
}

// ---- number text -------------------------------------------------------

// Shortest round-trip digits laid out as the stored files have them: plain
// decimals for ordinary magnitudes, exponent form below 1e-4 and above 2^54.
void appendDouble(double value, std::string &out)
{
    // NaN and the infinities have no JSON form, so they fail the whole encode as invalidValue.
    if (!std::isfinite(value))
        throw StoreCodecError(Kind::invalidValue, QStringLiteral("non-finite number"));
    char sci[40];
    // Shortest round-trip digits in scientific form; for example 1234.5 gives "1.2345e+03".
    const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string_view text(sci, size_t(res.ptr - sci));
    // The sign is taken off so that digits and exponent are read from the magnitude; it is written
    // back before the number.
    const bool negative = text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    const size_t ePos = text.find('e');
    int exponent = 0;
    // from_chars does not accept a leading '+', so it is stepped over. "e+03" reads as 3 and
    // "e-05" as -5.
    std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+'), text.data() + text.size(), exponent);
    char digits[24];
    int nd = 0;
    // Mantissa digits without the point: "1.2345" gives "12345" and nd = 5. A double's shortest
    // form has at most 17 digits, so 24 slots suffice.
    for (char c : text.substr(0, ePos)) {
        if (c != '.')
            digits[nd++] = c;
    }
    if (negative)
        out.push_back('-');
    // Zero returns after the sign is written, so -0.0 comes out as "-0" and 0.0 as "0".
    if (value == 0) {
        out.push_back('0');
        return;
    }
    // Exponent form below 1e-4 or above 2^54. For example 0.00001 becomes "1e-05" and 2.5e20
    // becomes "2.5e+20".
    if (exponent < -4 || std::fabs(value) > 0x1.0p54) {
        out.push_back(digits[0]);
        if (nd > 1) {
            out.push_back('.');
            out.append(digits + 1, size_t(nd - 1));
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int absExp = exponent < 0 ? -exponent : exponent;
        // The exponent always has at least two digits, as in "e-05".
        if (absExp < 10)
            out.push_back('0');
        char expText[8];
        const auto end = std::to_chars(expText, expText + sizeof expText, absExp).ptr;
        out.append(expText, size_t(end - expText));
    } else if (exponent < 0) {
        // Exponents -1 through -4. For 0.0125 the digits are "125" and the exponent is -2, giving
        // "0." then one zero then "125", that is "0.0125".
        out.append("0.");
        out.append(size_t(-exponent - 1), '0');
        out.append(digits, size_t(nd));
    } else if (nd <= exponent + 1) {
        // A whole number. For 1500 the digits are "15" and the exponent is 3, so two zeros follow:
        // "1500".
        out.append(digits, size_t(nd));
        out.append(size_t(exponent + 1 - nd), '0');
    } else {
        // The point falls inside the digits. For 1234.5 it is "1234", then ".", then "5".
        out.append(digits, size_t(exponent + 1));
        out.push_back('.');
        out.append(digits + exponent + 1, size_t(nd - exponent - 1));
    }
}

// ---- URLs --------------------------------------------------------------

int hexValue(char c)
{
    // Returns -1 for any non-hex character; readUuid treats that as a corrupt UUID.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Qt leaves "[" and "]" raw in a file path, where URL readers accept them
// only percent-escaped. Only file URLs: they read back equal (readUrl), while
// another URL would come back with the escapes and compare unequal.
QByteArray encodedURL(const QUrl &u)
{
    // Any URL that is not a file URL, or has no brackets, is written exactly as Qt encodes it.
    QByteArray text = u.toEncoded();
    if (!u.isLocalFile() || (!text.contains('[') && !text.contains(']')))
        return text;
    const QByteArray prefix = u.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // When the full text does not begin with that prefix, the split point is unknown, so the text
    // stays as Qt gave it.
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

// ---- writer ------------------------------------------------------------

constexpr char kHex[] = "0123456789abcdef";
// UUIDs are written in upper case; control-character escapes use the lower-case kHex.
constexpr char kHexUpper[] = "0123456789ABCDEF";

// RapidJSON's writer keeps the structure (commas, colons, nesting); strings
// and numbers are written here so they come out byte for byte as the stored
// files have them ("\/", lower-case "\u001f", shortest doubles).
class JsonWriter : public rapidjson::Writer<rapidjson::StringBuffer>
{
    using Base = rapidjson::Writer<rapidjson::StringBuffer>;

public:
    // The buffer belongs to the caller; the writer only appends to it.
    explicit JsonWriter(rapidjson::StringBuffer &buffer) : Base(buffer) {}

    // Record keys are plain ASCII names: written without the escape scan.
    void key(std::string_view name)
    {
        // Prefix keeps RapidJSON's count of values in the current object or array. That lets the
        // base writer keep placing the comma or colon and alternating keys with values around
        // these hand-written strings.
        Prefix(rapidjson::kStringType);
        // Room for the name and both quotes is reserved at once, so the unchecked puts stay in
        // bounds. The name is copied raw, so it must hold no quote, backslash or control
        // character.
        os_->Reserve(name.size() + 2);
        os_->PutUnsafe('"');
        std::memcpy(os_->PushUnsafe(name.size()), name.data(), name.size());
        os_->PutUnsafe('"');
        EndValue(true);
    }
    // Custom tag names are arbitrary text, so they are escaped like values.
    void dynamicKey(const QString &name)
    {
        Prefix(rapidjson::kStringType);
        putString(name);
        EndValue(true);
    }
    void string(const QString &s)
    {
        Prefix(rapidjson::kStringType);
        putString(s);
        EndValue(true);
    }
    // The bytes are already UTF-8. Only bytes below 0x20 and the characters '"', '\\' and '/' are
    // escaped; every other byte, including multi-byte sequences, is copied as it is.
    void utf8String(const QByteArray &s)
    {
        Prefix(rapidjson::kStringType);
        putAscii(std::string_view(s.constData(), size_t(s.size())));
        EndValue(true);
    }
    // m_scratch is reused between calls. RawValue inserts the text unchanged as a number, with the
    // same comma handling as any value.
    void number(double d)
    {
        m_scratch.clear();
        appendDouble(d, m_scratch);
        RawValue(m_scratch.data(), m_scratch.size(), rapidjson::kNumberType);
    }
    // Integers need no special layout, so RapidJSON's own Int64 writes them.
    void integer(qint64 i) { Int64(i); }
    void boolean(bool b) { Bool(b); }
    // 36 characters plus two quotes make 38 bytes, laid out 8-4-4-4-12 from data1, data2, data3
    // and data4.
    void uuid(const QUuid &u)
    {
        Prefix(rapidjson::kStringType);
        os_->Reserve(38);
        os_->PutUnsafe('"');
        putHex(u.data1, 8);
        os_->PutUnsafe('-');
        putHex(u.data2, 4);
        os_->PutUnsafe('-');
        putHex(u.data3, 4);
        os_->PutUnsafe('-');
        putHex(u.data4[0], 2);
        putHex(u.data4[1], 2);
        os_->PutUnsafe('-');
        for (int i = 2; i < 8; ++i)
            putHex(u.data4[i], 2);
        os_->PutUnsafe('"');
        EndValue(true);
    }
    // URLs go through encodedURL and are written as the bytes it returns.
    void url(const QUrl &u) { utf8String(encodedURL(u)); }

    // The comma operator writes the key, then its value.
    void key(std::string_view name, const QString &s) { key(name), string(s); }
    void key(std::string_view name, double d) { key(name), number(d); }
    void keyInt(std::string_view name, qint64 i) { key(name), integer(i); }
    void key(std::string_view name, const QUuid &u) { key(name), uuid(u); }
    void key(std::string_view name, const QUrl &u) { key(name), url(u); }
    void keyBool(std::string_view name, bool b) { key(name), boolean(b); }
    // An empty optional writes no key at all. The decoders read a missing key the same way as a
    // null one.
    void keyInt(std::string_view name, const std::optional<qint64> &i)
    {
        if (i)
            keyInt(name, *i);
    }
    // An empty optional text likewise writes no key.
    void key(std::string_view name, const std::optional<QString> &s)
    {
        if (s)
            key(name, *s);
    }

private:
    // Most significant nibble first: for 8 digits the shifts run 28, 24, …, 0.
    void putHex(quint32 v, int digits)
    {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            os_->PutUnsafe(kHexUpper[(v >> shift) & 0xF]);
    }

    // Escapes one ASCII/UTF-8 byte; returns false when it needs no escape.
    void putEscapedAscii(unsigned char c)
    {
        switch (c) {
        case '"': os_->PutUnsafe('\\'), os_->PutUnsafe('"'); return;
        case '\\': os_->PutUnsafe('\\'), os_->PutUnsafe('\\'); return;
        case '/': os_->PutUnsafe('\\'), os_->PutUnsafe('/'); return;
        case '\b': os_->PutUnsafe('\\'), os_->PutUnsafe('b'); return;
        case '\f': os_->PutUnsafe('\\'), os_->PutUnsafe('f'); return;
        case '\n': os_->PutUnsafe('\\'), os_->PutUnsafe('n'); return;
        case '\r': os_->PutUnsafe('\\'), os_->PutUnsafe('r'); return;
        case '\t': os_->PutUnsafe('\\'), os_->PutUnsafe('t'); return;
        default:
            if (c < 0x20) {
                os_->PutUnsafe('\\'), os_->PutUnsafe('u'), os_->PutUnsafe('0'), os_->PutUnsafe('0');
                os_->PutUnsafe(kHex[c >> 4]), os_->PutUnsafe(kHex[c & 0xF]);
            } else {
                os_->PutUnsafe(char(c));
            }
        }
    }

    void putAscii(std::string_view s)
    {
        os_->Reserve(s.size() * 6 + 2);
        os_->PutUnsafe('"');
        for (char c : s)
            putEscapedAscii(static_cast<unsigned char>(c));
        os_->PutUnsafe('"');
    }

    void putString(const QString &s)
    {
        const qsizetype n = s.size();
        // Six bytes per UTF-16 unit bounds every case. An escaped control character takes six, a
        // unit in the Basic Multilingual Plane at most three UTF-8 bytes, and a surrogate pair
        // four bytes for two units.
        os_->Reserve(size_t(n) * 6 + 2);
        os_->PutUnsafe('"');
        const char16_t *p = reinterpret_cast<const char16_t *>(s.constData());
        for (qsizetype i = 0; i < n; ++i) {
            // ASCII takes the same escape path as byte strings.
            char32_t c = p[i];
            if (c < 0x80) {
                putEscapedAscii(static_cast<unsigned char>(c));
                continue;
            }
            if (c >= 0xD800 && c <= 0xDFFF) {
                // A high surrogate followed by a low one combines into one code point. For D83D
                // DE00 that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit is
                // consumed.
                if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
                    ++i;
                } else {
                    c = 0xFFFD; // a lone surrogate has no UTF-8 form
                }
            }
            // Standard UTF-8 lengths by range: for example U+00E9 gives C3 A9 and U+1F600 gives F0
            // 9F 98 80.
            if (c < 0x800) {
                os_->PutUnsafe(char(0xC0 | (c >> 6)));
                os_->PutUnsafe(char(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                os_->PutUnsafe(char(0xE0 | (c >> 12)));
                os_->PutUnsafe(char(0x80 | ((c >> 6) & 0x3F)));
                os_->PutUnsafe(char(0x80 | (c & 0x3F)));
            } else {
                os_->PutUnsafe(char(0xF0 | (c >> 18)));
                os_->PutUnsafe(char(0x80 | ((c >> 12) & 0x3F)));
                os_->PutUnsafe(char(0x80 | ((c >> 6) & 0x3F)));
                os_->PutUnsafe(char(0x80 | (c & 0x3F)));
            }
        }
        os_->PutUnsafe('"');
    }

    // Holds one number's text between appendDouble and RawValue.
    std::string m_scratch;
};

QByteArray finish(const rapidjson::StringBuffer &buffer)
{
    // Copies exactly GetSize() bytes, so no terminator is needed.
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}

// ---- reader ------------------------------------------------------------

// In situ (strings stay in the file's buffer), iterative (deep nesting cannot
// exhaust the stack), and numbers read exactly. UTF-8 is checked over the
// whole buffer beforehand, which is several times faster than the parser's
// own check and equivalent: outside strings valid JSON is plain ASCII.
constexpr unsigned kParseFlags =
    rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;

// Checked in parts on several threads for a large file. Parts are cut
// before a byte that starts a UTF-8 sequence, so each part is valid UTF-8 on
// its own exactly when the whole is.
void checkText(const QByteArray &json)
{
    // An empty buffer is refused with the same message as one holding a NUL byte.
    if (json.isEmpty())
        throw StoreCodecError(Kind::invalidJSON, QStringLiteral("empty or holds a NUL byte"));
    // Parts of 4 MiB. A 10 MiB file gives 3 parts, so up to 3 threads.
    constexpr qsizetype kBytesPerPart = qsizetype(4) << 20;
    const char *data = json.constData();
    const qsizetype size = json.size();
    const int parts = int((size + kBytesPerPart - 1) / kBytesPerPart);
    std::vector<qsizetype> cuts{0};
    for (int k = 1; k < parts; ++k) {
        // Taking the maximum with the previous cut keeps the cuts non-decreasing, so no part
        // length is ever negative, even after a long run of continuation bytes.
        qsizetype cut = std::max(cuts.back(), qsizetype(k) * kBytesPerPart);
        // Steps over continuation bytes (10xxxxxx), so each part starts at an ASCII or lead byte.
        while (cut < size && (uchar(data[cut]) & 0xC0) == 0x80)
            ++cut;
        cuts.push_back(cut);
    }
    cuts.push_back(size);
    // The parts run at the same time and any of them may set these flags, so they are atomic.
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
    // When both faults occur, the NUL is reported.
    if (nul)
        throw StoreCodecError(Kind::invalidJSON, QStringLiteral("empty or holds a NUL byte"));
    if (invalid)
        throw StoreCodecError(Kind::invalidJSON, QStringLiteral("invalid UTF-8"));
}

// The records nest a few levels; anything deeper is damage, and a file of
// nothing but brackets would otherwise build a tree many times its size.
constexpr int kMaxDepth = 64;

// Forwards the reader's events to the document, refusing to go deeper than
// kMaxDepth.
class DepthLimited
{
public:
    // The document itself is the SAX handler that builds the tree; this class only stands in front
    // of it.
    explicit DepthLimited(rapidjson::Document &doc) : m_doc(doc) {}
    bool Null() { return m_doc.Null(); }
    bool Bool(bool b) { return m_doc.Bool(b); }
    bool Int(int i) { return m_doc.Int(i); }
    bool Uint(unsigned i) { return m_doc.Uint(i); }
    bool Int64(int64_t i) { return m_doc.Int64(i); }
    bool Uint64(uint64_t i) { return m_doc.Uint64(i); }
    bool Double(double d) { return m_doc.Double(d); }
    bool RawNumber(const char *str, rapidjson::SizeType length, bool copy) { return m_doc.RawNumber(str, length, copy); }
    bool String(const char *str, rapidjson::SizeType length, bool copy) { return m_doc.String(str, length, copy); }
    bool Key(const char *str, rapidjson::SizeType length, bool copy) { return m_doc.Key(str, length, copy); }
    // enter() runs before the document sees the start. When the limit is exceeded it returns
    // false, which stops the reader with an error, and the depth fault is recorded.
    bool StartObject() { return enter() && m_doc.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        // An end only follows a start that succeeded, so the depth returns to where it was.
        --m_depth;
        return m_doc.EndObject(members);
    }
    bool StartArray() { return enter() && m_doc.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --m_depth;
        return m_doc.EndArray(elements);
    }
    [[nodiscard]] bool tooDeep() const { return m_tooDeep; }

private:
    bool enter()
    {
        // 64 nested levels are accepted; the 65th start fails.
        m_tooDeep = ++m_depth > kMaxDepth;
        return !m_tooDeep;
    }

    rapidjson::Document &m_doc;
    int m_depth = 0;
    bool m_tooDeep = false;
};

struct ParseOutcome
{
    // Carries the reader's error code and its offset into the text.
    rapidjson::ParseResult result;
    bool tooDeep = false;
};

// Parses one value from the stream into doc, nesting limited.
template<unsigned Flags, typename Stream>
ParseOutcome parseLimited(rapidjson::Document &doc, Stream &stream, rapidjson::Reader &reader)
{
    ParseOutcome outcome;
    // Document::Populate calls this with the document and keeps the built value only when it
    // returns true.
    auto generate = [&](rapidjson::Document &target) {
        DepthLimited handler(target);
        outcome.result = reader.Parse<Flags>(stream, handler);
        outcome.tooDeep = handler.tooDeep();
        return !outcome.result.IsError();
    };
    // The same reader and document are reused across calls by decodeTracksInPieces, so nothing
    // here may keep state between values.
    doc.Populate(generate);
    return outcome;
}

template<typename F>
auto parseChecked(QByteArray json, F &&decode)
{
    // `json` is taken by value because the in-situ parse writes into it. The document's strings
    // point into it, so decode must finish inside this function.
    rapidjson::Document doc;
    // data() gives a writable buffer of its own, so the caller's bytes are not altered.
    rapidjson::InsituStringStream stream(json.data());
    rapidjson::Reader reader;
    const ParseOutcome outcome = parseLimited<kParseFlags>(doc, stream, reader);
    // Checked first: a too-deep value also makes the reader report an error, and the depth message
    // is the more telling one.
    if (outcome.tooDeep)
        throw StoreCodecError(Kind::invalidJSON, QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth));
    if (outcome.result.IsError()) {
        throw StoreCodecError(Kind::invalidJSON,
                              QStringLiteral("%1 at offset %2")
                                  .arg(QString::fromUtf8(rapidjson::GetParseError_En(outcome.result.Code())))
                                  .arg(outcome.result.Offset()));
    }
    // decode gets the root as a read-only value.
    return decode(static_cast<const Value &>(doc));
}

template<typename F>
auto parse(QByteArray json, F &&decode)
{
    // The general path for every list but tracks: check the text once, then parse it.
    checkText(json);
    return parseChecked(std::move(json), std::forward<F>(decode));
}

// Looks the keys of one object up once; a repeated key keeps its last value.
template<size_t N>
struct Fields
{
    // An entry stays null when its key is absent from the object.
    std::array<const Value *, N> values{};

    Fields(const Value &object, const std::array<std::string_view, N> &keys, std::string_view what)
    {
        if (!object.IsObject())
            fail(Kind::typeMismatch, what, "expected an object");
        // Each member is compared against every key, so the cost is members × N, which stays small
        // for these records. Members that match no key are ignored, and a later duplicate
        // overwrites an earlier one.
        for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
            const std::string_view name(m->name.GetString(), m->name.GetStringLength());
            for (size_t i = 0; i < N; ++i) {
                if (keys[i] == name) {
                    values[i] = &m->value;
                    break;
                }
            }
        }
    }
    [[nodiscard]] const Value *operator[](size_t i) const { return values[i]; }
};

// Absent and null both count as not present.
bool present(const Value *v) { return v && !v->IsNull(); }

// A missing key gives keyNotFound and a null value gives valueNotFound, so the error names which
// it was.
const Value &required(const Value *v, std::string_view key)
{
    if (!v)
        fail(Kind::keyNotFound, key, "missing");
    if (v->IsNull())
        fail(Kind::valueNotFound, key, "null");
    return *v;
}

QString readString(const Value &v, std::string_view key)
{
    if (!v.IsString())
        fail(Kind::typeMismatch, key, "expected a string");
    return QString::fromUtf8(v.GetString(), qsizetype(v.GetStringLength()));
}

// Accepts whole-valued doubles: 3e2 reads as 300. 2.5 and numbers from 2^63 up are refused as
// dataCorrupted, including a value RapidJSON holds only as an unsigned 64-bit integer. Anything
// that is not a number is a typeMismatch.
qint64 readInt(const Value &v, std::string_view key)
{
    if (v.IsInt64())
        return v.GetInt64();
    if (v.IsDouble()) {
        // A number written with a fraction or an exponent is still an
        // integer when it has no fractional part and fits.
        const double d = v.GetDouble();
        if (d == std::trunc(d) && d >= -0x1.0p63 && d < 0x1.0p63)
            return qint64(d);
    }
    if (v.IsNumber())
        fail(Kind::dataCorrupted, key, "number does not fit a 64-bit integer");
    fail(Kind::typeMismatch, key, "expected an integer");
}

// Any number is accepted, integers included.
double readDouble(const Value &v, std::string_view key)
{
    if (!v.IsNumber())
        fail(Kind::typeMismatch, key, "expected a number");
    return v.GetDouble();
}

bool readBool(const Value &v, std::string_view key)
{
    if (!v.IsBool())
        fail(Kind::typeMismatch, key, "expected a boolean");
    return v.GetBool();
}

// The canonical 8-4-4-4-12 form in either case, nothing else (no braces).
QUuid readUuid(const Value &v, std::string_view key)
{
    if (!v.IsString())
        fail(Kind::typeMismatch, key, "expected a UUID string");
    const char *s = v.GetString();
    // Exactly 36 characters, which rules out braces and the short form.
    if (v.GetStringLength() != 36)
        fail(Kind::dataCorrupted, key, "invalid UUID string");
    std::array<char, 16> bytes{};
    int b = 0;
    for (int i = 0; i < 36;) {
        // The dashes must stand at positions 8, 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-')
                fail(Kind::dataCorrupted, key, "invalid UUID string");
            ++i;
            continue;
        }
        // Hex pairs never straddle a dash, so s[i + 1] stays inside the 36 characters. The 32 hex
        // digits fill all 16 bytes.
        const int hi = hexValue(s[i]);
        const int lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            fail(Kind::dataCorrupted, key, "invalid UUID string");
        bytes[size_t(b++)] = char(hi << 4 | lo);
        i += 2;
    }
    // The bytes are in written order, as RFC 4122 lays them out.
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), 16));
}

QUrl readUrl(const Value &v, std::string_view key)
{
    const QString text = readString(v, key);
    // StrictMode makes QUrl refuse text it would otherwise correct. An empty or refused text is
    // dataCorrupted.
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        fail(Kind::dataCorrupted, key, "invalid URL string");
    // Rebuilt from its path, a file URL equals the one a scan makes for the
    // same file even where the text escapes a character Qt keeps raw, and its
    // path string is held at its exact size: parsing the text reserves
    // several times the path for percent-decoding and never gives it back.
    if (url.isLocalFile() && !url.hasQuery() && !url.hasFragment())
        url = QUrl::fromLocalFile(url.toLocalFile());
    return url;
}

const Value &readArray(const Value &v, std::string_view key)
{
    if (!v.IsArray())
        fail(Kind::typeMismatch, key, "expected an array");
    return v;
}

QList<QUuid> readUuidList(const Value &v, std::string_view key)
{
    const Value &array = readArray(v, key);
    QList<QUuid> ids;
    // Reserved once from the array's size.
    ids.reserve(array.Size());
    for (const Value &e : array.GetArray())
        ids.append(readUuid(e, key));
    return ids;
}

template<typename T, typename F>
QList<T> readList(const Value &root, std::string_view what, F &&decodeOne)
{
    const Value &array = readArray(root, what);
    // Sized up front so each chunk writes only its own slots and no lock is needed. T must be
    // default-constructible.
    QList<T> list(qsizetype(array.Size()));
    T *out = list.data();
    forEachChunk(list.size(), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i)
            out[i] = decodeOne(array[rapidjson::SizeType(i)]);
    });
    return list;
}

// ---- Track -------------------------------------------------------------

enum TrackKey {
    // Each name indexes kTrackKeys, so its order must match that list.
    tId, tUrl, tTitle, tArtist, tAlbumArtist, tAlbum, tGenre, tYear, tTrackNumber, tDiscNumber, tDuration,
    tFormat, tBitrate, tSampleRate, tDateAdded, tExternalID, tReleaseMBID, tReleaseGroupMBID, tBpm, tCustomTags,
    tCount
};
// tCount fixes the size, so adding a key to only one of the two lists does not compile.
constexpr std::array<std::string_view, tCount> kTrackKeys{
    "id", "url", "title", "artist", "albumArtist", "album", "genre", "year", "trackNumber", "discNumber",
    "duration", "format", "bitrate", "sampleRate", "dateAdded", "externalID", "releaseMBID", "releaseGroupMBID",
    "bpm", "customTags"};

// Absent or null gives nullopt; any other value must be an integer.
std::optional<qint64> optionalInt(const Value *v, std::string_view key)
{
    if (!present(v))
        return std::nullopt;
    return readInt(*v, key);
}

std::optional<QString> optionalString(const Value *v, std::string_view key)
{
    if (!present(v))
        return std::nullopt;
    return readString(*v, key);
}

// Tracks of one album usually sit next to each other and repeat their
// artist, album, genre and release texts; reusing the last few decoded texts
// shares one string among them instead of allocating each again.
class RecentTexts
{
public:
    // Compares the raw UTF-8 bytes against the last eight decoded texts. A hit returns the stored
    // QString, whose data is then shared rather than decoded again.
    QString get(const Value &v, std::string_view key)
    {
        if (!v.IsString())
            fail(Kind::typeMismatch, key, "expected a string");
        const std::string_view raw(v.GetString(), v.GetStringLength());
        for (const Entry &e : m_entries) {
            if (e.raw == raw)
                return e.text;
        }
        // Round-robin replacement: the ninth distinct text overwrites slot 0, the tenth slot 1,
        // and so on.
        Entry &slot = m_entries[m_next++ % m_entries.size()];
        slot.raw.assign(raw);
        slot.text = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        return slot.text;
    }

private:
    // A copy of the raw text: the parser's memory is reused element by element.
    struct Entry
    {
        std::string raw;
        QString text;
    };
    // Not shared between threads: each chunk and each piece makes its own.
    std::array<Entry, 8> m_entries{};
    size_t m_next = 0;
};

// Required keys throw when missing or null, optional ones are left unset, and unknown keys are
// ignored.
Track decodeTrack(const Value &object, RecentTexts &recent)
{
    const Fields f(object, kTrackKeys, "track");
    // Looks the key up and uses its own name in any error.
    const auto req = [&f](TrackKey k) -> const Value & { return required(f[k], kTrackKeys[k]); };
    Track t;
    t.id = readUuid(req(tId), "id");
    t.url = readUrl(req(tUrl), "url");
    t.title = readString(req(tTitle), "title");
    t.artist = recent.get(req(tArtist), "artist");
    t.albumArtist = recent.get(req(tAlbumArtist), "albumArtist");
    t.album = recent.get(req(tAlbum), "album");
    t.genre = recent.get(req(tGenre), "genre");
    t.year = optionalInt(f[tYear], "year");
    t.trackNumber = optionalInt(f[tTrackNumber], "trackNumber");
    t.discNumber = optionalInt(f[tDiscNumber], "discNumber");
    t.duration = readDouble(req(tDuration), "duration");
    // A format name that audioFormatFromString does not know fails the whole decode.
    const auto format = audioFormatFromString(readString(req(tFormat), "format"));
    if (!format)
        fail(Kind::dataCorrupted, "format", "unknown audio format");
    t.format = *format;
    t.bitrate = optionalInt(f[tBitrate], "bitrate");
    t.sampleRate = optionalInt(f[tSampleRate], "sampleRate");
    t.dateAdded = readDouble(req(tDateAdded), "dateAdded");
    t.externalID = optionalString(f[tExternalID], "externalID");
    // The MBIDs repeat across an album's tracks, so they go through the recent texts too.
    if (present(f[tReleaseMBID]))
        t.releaseMBID = recent.get(*f[tReleaseMBID], "releaseMBID");
    if (present(f[tReleaseGroupMBID]))
        t.releaseGroupMBID = recent.get(*f[tReleaseGroupMBID], "releaseGroupMBID");
    t.bpm = optionalInt(f[tBpm], "bpm");
    // Tag names are read straight from the member names; each value must be a string.
    if (present(f[tCustomTags])) {
        const Value &tags = *f[tCustomTags];
        if (!tags.IsObject())
            fail(Kind::typeMismatch, "customTags", "expected an object");
        for (auto m = tags.MemberBegin(); m != tags.MemberEnd(); ++m) {
            t.customTags.insert(QString::fromUtf8(m->name.GetString(), qsizetype(m->name.GetStringLength())),
                                readString(m->value, "customTags"));
        }
    }
    return t;
}

void encodeTrack(JsonWriter &w, const Track &t)
{
    // Keys are written in a fixed order. Optional integers are left out when unset, and customTags
    // is always written, as {} when empty.
    w.StartObject();
    w.key("id", t.id);
    w.key("url", t.url);
    w.key("title", t.title);
    w.key("artist", t.artist);
    w.key("albumArtist", t.albumArtist);
    w.key("album", t.album);
    w.key("genre", t.genre);
    w.keyInt("year", t.year);
    w.keyInt("trackNumber", t.trackNumber);
    w.keyInt("discNumber", t.discNumber);
    w.key("duration", t.duration);
    w.key("format", toString(t.format));
    w.keyInt("bitrate", t.bitrate);
    w.keyInt("sampleRate", t.sampleRate);
    w.key("dateAdded", t.dateAdded);
    w.key("externalID", t.externalID);
    w.key("releaseMBID", t.releaseMBID);
    w.key("releaseGroupMBID", t.releaseGroupMBID);
    w.keyInt("bpm", t.bpm);
    w.key("customTags");
    w.StartObject();
    for (auto it = t.customTags.cbegin(); it != t.customTags.cend(); ++it) {
        w.dynamicKey(it.key());
        w.string(it.value());
    }
    w.EndObject();
    w.EndObject();
}

// Parsing is the one step of loading a large library that does not split
// into chunks by itself, so a large track array is cut at guessed element
// boundaries (an object end followed by an object starting with "id", as
// the store writes tracks) and the pieces are parsed element by element on
// several threads. The buffer is only read, so a wrong guess costs only
// time: any doubt (a piece that does not end exactly where the next one
// starts, a parse or decode error) gives nullopt, and the whole file is then
// parsed in one go, which alone decides what the file holds.
std::optional<RecordList<Track>> decodeTracksInPieces(const QByteArray &json)
{
    // Files under 1 MiB are parsed whole. Otherwise pieces aim at 256 KiB each, with no more than
    // 64 of them.
    constexpr qsizetype kMinBytes = qsizetype(1) << 20;
    constexpr qsizetype kBytesPerPiece = qsizetype(256) << 10;
    // One element's closing brace, the comma, then the next element's opening with "id" first.
    // Only compact output with that key order matches.
    constexpr std::string_view kBoundary = R"(},{"id":")";
    const qsizetype size = json.size();
    if (size < kMinBytes)
        return std::nullopt;
    const char *data = json.constData();
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    qsizetype first = 0;
    while (first < size && isSpace(data[first]))
        ++first;
    qsizetype last = size - 1;
    while (last > first && isSpace(data[last]))
        --last;
    // Anything other than a bare array falls back to the whole parse.
    if (data[first] != '[' || data[last] != ']')
        return std::nullopt;

    const std::string_view text(data, size_t(size));
    // The first piece starts just after '['.
    std::vector<qsizetype> starts{first + 1};
    // A 4 MiB file wants 16 pieces; from 16 MiB up the cap of 64 applies.
    const int wanted = int(qMin<qsizetype>(64, size / kBytesPerPiece));
    for (int k = 1; k < wanted; ++k) {
        // Searches from evenly spaced points, but never before the previous start.
        const size_t from = size_t(qMax(starts.back(), size / wanted * k));
        const size_t hit = text.find(kBoundary, from);
        // A boundary at or after the closing bracket ends the search.
        if (hit == std::string_view::npos || qsizetype(hit) >= last)
            break;
        // Adding 2 skips "}," so that the piece starts at its first element's '{'.
        starts.push_back(qsizetype(hit) + 2);
    }
    // Without at least one boundary there is only one piece, which gains nothing.
    if (starts.size() < 2)
        return std::nullopt;
    // The last piece ends at the closing ']'.
    starts.push_back(last);
    const int pieces = int(starts.size()) - 1;

    // Thrown within a piece to abandon the guess; the catch below turns it, like a decode error,
    // into nullopt.
    struct Mismatch
    {
    };
    // One Part for each piece, written only by that piece's thread.
    std::vector<RecordList<Track>::Part> decoded{size_t(pieces)};
    try {
        parallelFor(pieces, [&](int piece) {
            const bool lastPiece = piece == pieces - 1;
            const char *cursor = data + starts[size_t(piece)];
            const char *const end = data + starts[size_t(piece) + 1];
            const auto skipSpace = [&] {
                while (cursor < end && isSpace(*cursor))
                    ++cursor;
            };
            // One element at a time in a pool that is emptied after each, so
            // the tree of an element lives in memory that stays warm.
            std::vector<char> poolBuffer(size_t(64) << 10);
            // The pool allocates from poolBuffer first and is cleared after each element.
            rapidjson::MemoryPoolAllocator<> pool(poolBuffer.data(), poolBuffer.size());
            rapidjson::Document doc(&pool);
            rapidjson::Reader reader;
            RecentTexts recent;
            RecordList<Track>::Part &out = decoded[size_t(piece)];
            skipSpace();
            for (;;) {
                // Not in situ: the buffer is only read and strings are copied into the pool, so
                // the fallback can still parse it in place.
                rapidjson::StringStream stream(cursor);
                const ParseOutcome outcome =
                    parseLimited<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseFullPrecisionFlag>(doc, stream, reader);
                // A parse error may mean the cut fell inside a string, so it is a mismatch rather
                // than a decode error.
                if (outcome.result.IsError())
                    throw Mismatch{};
                // Tell() is the number of bytes the stop-when-done parse consumed for this one
                // element.
                cursor += stream.Tell();
                // An element must end inside its piece. Ending exactly at the cut is right only
                // for the last piece, whose end is the ']'.
                if (cursor > end || (cursor == end && !lastPiece))
                    throw Mismatch{};
                // The tree is decoded before the pool is cleared, because the document's strings
                // live in that pool.
                out.append(decodeTrack(doc, recent));
                doc.SetNull();
                pool.Clear();
                skipSpace();
                // The last piece is done when only spaces remain before the ']'.
                if (lastPiece && cursor == end)
                    return;
                // Anything but a comma between elements means the cut was guessed wrongly.
                if (cursor >= end || *cursor != ',')
                    throw Mismatch{};
                ++cursor;
                skipSpace();
                // A piece other than the last is done when its trailing comma brings it exactly to
                // the next piece's start. That proves the pieces tile the array with nothing
                // skipped.
                if (!lastPiece && cursor == end)
                    return;
            }
        });
    } catch (...) {
        return std::nullopt;
    }
    // Parts are joined in piece order, which is the file's order.
    return RecordList<Track>::join(std::move(decoded));
}

// ---- Playlist and SmartPlaylist ----------------------------------------

constexpr std::array<std::string_view, 5> kPlaylistKeys{"id", "name", "trackIDs", "dateCreated", "dateModified"};

Playlist decodePlaylist(const Value &object)
{
    // All five keys are required.
    const Fields f(object, kPlaylistKeys, "playlist");
    Playlist p;
    p.id = readUuid(required(f[0], "id"), "id");
    p.name = readString(required(f[1], "name"), "name");
    p.trackIDs = readUuidList(required(f[2], "trackIDs"), "trackIDs");
    p.dateCreated = readDouble(required(f[3], "dateCreated"), "dateCreated");
    p.dateModified = readDouble(required(f[4], "dateModified"), "dateModified");
    return p;
}

void encodePlaylist(JsonWriter &w, const Playlist &p)
{
    // Key order matches the decoder's list; trackIDs keeps the playlist's order, duplicates
    // included.
    w.StartObject();
    w.key("id", p.id);
    w.key("name", p.name);
    w.key("trackIDs");
    w.StartArray();
    for (const QUuid &id : p.trackIDs)
        w.uuid(id);
    w.EndArray();
    w.key("dateCreated", p.dateCreated);
    w.key("dateModified", p.dateModified);
    w.EndObject();
}

constexpr std::array<std::string_view, 7> kSmartPlaylistKeys{
    "id", "name", "filterArtists", "filterGenres", "filterDecades", "dateCreated", "dateModified"};

SmartPlaylist decodeSmartPlaylist(const Value &object)
{
    const Fields f(object, kSmartPlaylistKeys, "smart playlist");
    SmartPlaylist p;
    p.id = readUuid(required(f[0], "id"), "id");
    p.name = readString(required(f[1], "name"), "name");
    // The filters go into sets, so repeated entries collapse into one.
    for (const Value &e : readArray(required(f[2], "filterArtists"), "filterArtists").GetArray())
        p.filterArtists.insert(readString(e, "filterArtists"));
    for (const Value &e : readArray(required(f[3], "filterGenres"), "filterGenres").GetArray())
        p.filterGenres.insert(readString(e, "filterGenres"));
    for (const Value &e : readArray(required(f[4], "filterDecades"), "filterDecades").GetArray())
        p.filterDecades.insert(readInt(e, "filterDecades"));
    p.dateCreated = readDouble(required(f[5], "dateCreated"), "dateCreated");
    p.dateModified = readDouble(required(f[6], "dateModified"), "dateModified");
    return p;
}

void encodeSmartPlaylist(JsonWriter &w, const SmartPlaylist &p)
{
    w.StartObject();
    w.key("id", p.id);
    w.key("name", p.name);
    w.key("filterArtists");
    w.StartArray();
    for (const QString &s : p.filterArtists)
        w.string(s);
    w.EndArray();
    w.key("filterGenres");
    w.StartArray();
    for (const QString &s : p.filterGenres)
        w.string(s);
    w.EndArray();
    w.key("filterDecades");
    w.StartArray();
    for (qint64 d : p.filterDecades)
        w.integer(d);
    w.EndArray();
    w.key("dateCreated", p.dateCreated);
    w.key("dateModified", p.dateModified);
    w.EndObject();
}

// ---- DeviceProfile -----------------------------------------------------

enum DeviceKey {
    dId, dName, dRootPath, dSyncScope, dPlaylistIDs, dSmartPlaylistIDs, dManualTrackIDs, dOutputFormat,
    dTranscodeBitrate, dFolderStructure, dSyncPlaylists, dSyncPodcasts, dPodcastConfigs, dMusicFolder,
    dPodcastsFolder, dPlaylistsFolder, dCount
};
constexpr std::array<std::string_view, dCount> kDeviceKeys{
    "id", "name", "rootPath", "syncScope", "playlistIDs", "smartPlaylistIDs", "manualTrackIDs", "outputFormat",
    "transcodeBitrate", "folderStructure", "syncPlaylists", "syncPodcasts", "podcastConfigs", "musicFolder",
    "podcastsFolder", "playlistsFolder"};

// Reads a text and maps it through the enum's own parser. An unknown text is dataCorrupted.
template<typename E>
E readEnum(const Value &v, std::string_view key, std::optional<E> (*fromString)(const QString &))
{
    const auto e = fromString(readString(v, key));
    if (!e)
        fail(Kind::dataCorrupted, key, "unknown case");
    return *e;
}

DeviceProfile decodeDeviceProfile(const Value &object)
{
    const Fields f(object, kDeviceKeys, "device profile");
    const auto req = [&f](DeviceKey k) -> const Value & { return required(f[k], kDeviceKeys[k]); };
    DeviceProfile p;
    p.id = readUuid(req(dId), "id");
    p.name = readString(req(dName), "name");
    p.rootPath = readString(req(dRootPath), "rootPath");
    p.syncScope = readEnum(req(dSyncScope), "syncScope", &syncScopeFromString);
    p.playlistIDs = readUuidList(req(dPlaylistIDs), "playlistIDs");
    // The optional lists keep their defaults when absent or null.
    if (present(f[dSmartPlaylistIDs]))
        p.smartPlaylistIDs = readUuidList(*f[dSmartPlaylistIDs], "smartPlaylistIDs");
    if (present(f[dManualTrackIDs]))
        p.manualTrackIDs = readUuidList(*f[dManualTrackIDs], "manualTrackIDs");
    p.outputFormat = readEnum(req(dOutputFormat), "outputFormat", &outputFormatFromString);
    p.transcodeBitrate = readInt(req(dTranscodeBitrate), "transcodeBitrate");
    p.folderStructure = readEnum(req(dFolderStructure), "folderStructure", &folderStructureFromString);
    p.syncPlaylists = readBool(req(dSyncPlaylists), "syncPlaylists");
    p.syncPodcasts = readBool(req(dSyncPodcasts), "syncPodcasts");
    if (present(f[dPodcastConfigs])) {
        // A map keyed by UUID is stored as one array alternating key and value.
        const Value &array = readArray(*f[dPodcastConfigs], "podcastConfigs");
        // The array alternates id and settings, as in [id1, {"enabled":true}, id2,
        // {"enabled":false}], so an odd length has an id without settings.
        if (array.Size() % 2 != 0)
            fail(Kind::dataCorrupted, "podcastConfigs", "key without a value");
        for (rapidjson::SizeType i = 0; i < array.Size(); i += 2) {
            const QUuid podcastID = readUuid(array[i], "podcastConfigs");
            constexpr std::array<std::string_view, 1> kConfigKeys{"enabled"};
            const Fields config(array[i + 1], kConfigKeys, "podcastConfigs");
            // Each settings object must hold "enabled".
            p.podcastConfigs.insert(podcastID, {readBool(required(config[0], "enabled"), "enabled")});
        }
    }
    if (present(f[dMusicFolder]))
        p.musicFolder = readString(*f[dMusicFolder], "musicFolder");
    if (present(f[dPodcastsFolder]))
        p.podcastsFolder = readString(*f[dPodcastsFolder], "podcastsFolder");
    if (present(f[dPlaylistsFolder]))
        p.playlistsFolder = readString(*f[dPlaylistsFolder], "playlistsFolder");
    return p;
}

void encodeUuidList(JsonWriter &w, std::string_view key, const QList<QUuid> &ids)
{
    w.key(key);
    w.StartArray();
    for (const QUuid &id : ids)
        w.uuid(id);
    w.EndArray();
}

void encodeDeviceProfile(JsonWriter &w, const DeviceProfile &p)
{
    // Every key is written, the optional lists and folders included; podcastConfigs uses the same
    // alternating layout the decoder reads.
    w.StartObject();
    w.key("id", p.id);
    w.key("name", p.name);
    w.key("rootPath", p.rootPath);
    w.key("syncScope", toString(p.syncScope));
    encodeUuidList(w, "playlistIDs", p.playlistIDs);
    encodeUuidList(w, "smartPlaylistIDs", p.smartPlaylistIDs);
    encodeUuidList(w, "manualTrackIDs", p.manualTrackIDs);
    w.key("outputFormat", toString(p.outputFormat));
    w.keyInt("transcodeBitrate", p.transcodeBitrate);
    w.key("folderStructure", toString(p.folderStructure));
    w.keyBool("syncPlaylists", p.syncPlaylists);
    w.keyBool("syncPodcasts", p.syncPodcasts);
    w.key("podcastConfigs");
    w.StartArray();
    for (auto it = p.podcastConfigs.cbegin(); it != p.podcastConfigs.cend(); ++it) {
        w.uuid(it.key());
        w.StartObject();
        w.keyBool("enabled", it.value().enabled);
        w.EndObject();
    }
    w.EndArray();
    w.key("musicFolder", p.musicFolder);
    w.key("podcastsFolder", p.podcastsFolder);
    w.key("playlistsFolder", p.playlistsFolder);
    w.EndObject();
}

// ---- Podcast and Episode -----------------------------------------------

PodcastAutoDownloadRule decodeRule(const Value &v)
{
    // A tagged object with exactly one key naming its case: {"none":{}}, {"latestN":{"_0":5}} or
    // {"newerThan":{"days":30}}.
    if (!v.IsObject())
        fail(Kind::typeMismatch, "autoDownloadRule", "expected an object");
    constexpr std::array<std::string_view, 3> kCases{"none", "latestN", "newerThan"};
    const Fields f(v, kCases, "autoDownloadRule");
    // Counts which of the three case keys are present. None or several fail; other keys are
    // ignored by Fields.
    const int cases = int(f[0] != nullptr) + int(f[1] != nullptr) + int(f[2] != nullptr);
    if (cases != 1)
        fail(Kind::typeMismatch, "autoDownloadRule", "Invalid number of keys found, expected one.");
    if (f[0]) {
        if (!f[0]->IsObject())
            fail(Kind::typeMismatch, "none", "expected an object");
        return PodcastAutoDownloadRule::none();
    }
    if (f[1]) {
        constexpr std::array<std::string_view, 1> kKeys{"_0"};
        // The latestN payload keeps its count under "_0".
        const Fields payload(required(f[1], "latestN"), kKeys, "latestN");
        return PodcastAutoDownloadRule::latestN(readInt(required(payload[0], "_0"), "_0"));
    }
    // The count check leaves newerThan as the only case that can reach here.
    constexpr std::array<std::string_view, 1> kKeys{"days"};
    const Fields payload(required(f[2], "newerThan"), kKeys, "newerThan");
    return PodcastAutoDownloadRule::newerThan(readInt(required(payload[0], "days"), "days"));
}

void encodeRule(JsonWriter &w, const PodcastAutoDownloadRule &rule)
{
    // Writes the same one-key layout decodeRule reads.
    w.StartObject();
    switch (rule.kind) {
    case PodcastAutoDownloadRule::Kind::none:
        w.key("none");
        w.StartObject();
        w.EndObject();
        break;
    case PodcastAutoDownloadRule::Kind::latestN:
        w.key("latestN");
        w.StartObject();
        w.keyInt("_0", rule.value);
        w.EndObject();
        break;
    case PodcastAutoDownloadRule::Kind::newerThan:
        w.key("newerThan");
        w.StartObject();
        w.keyInt("days", rule.value);
        w.EndObject();
        break;
    }
    w.EndObject();
}

constexpr std::array<std::string_view, 7> kPodcastKeys{
    "id", "title", "feedURL", "description", "artworkURL", "lastFetched", "autoDownloadRule"};

Podcast decodePodcast(const Value &object)
{
    // artworkURL, lastFetched and autoDownloadRule are optional. An absent rule leaves the
    // Podcast's own default.
    const Fields f(object, kPodcastKeys, "podcast");
    Podcast p;
    p.id = readUuid(required(f[0], "id"), "id");
    p.title = readString(required(f[1], "title"), "title");
    p.feedURL = readUrl(required(f[2], "feedURL"), "feedURL");
    p.description = readString(required(f[3], "description"), "description");
    if (present(f[4]))
        p.artworkURL = readUrl(*f[4], "artworkURL");
    if (present(f[5]))
        p.lastFetched = readDouble(*f[5], "lastFetched");
    if (present(f[6]))
        p.autoDownloadRule = decodeRule(*f[6]);
    return p;
}

void encodePodcast(JsonWriter &w, const Podcast &p)
{
    w.StartObject();
    w.key("id", p.id);
    w.key("title", p.title);
    w.key("feedURL", p.feedURL);
    w.key("description", p.description);
    // Optional values are written only when set, so an unset one has no key.
    if (p.artworkURL)
        w.key("artworkURL", *p.artworkURL);
    if (p.lastFetched)
        w.key("lastFetched", *p.lastFetched);
    w.key("autoDownloadRule");
    encodeRule(w, p.autoDownloadRule);
    w.EndObject();
}

constexpr std::array<std::string_view, 12> kEpisodeKeys{
    "id", "podcastID", "title", "episodeDescription", "publishDate", "duration", "remoteURL", "localURL",
    "isPlayed", "downloadState", "guid", "undated"};

Episode decodeEpisode(const Value &object)
{
    // localURL and guid are optional. `undated` is false when absent or null.
    const Fields f(object, kEpisodeKeys, "episode");
    Episode e;
    e.id = readUuid(required(f[0], "id"), "id");
    e.podcastID = readUuid(required(f[1], "podcastID"), "podcastID");
    e.title = readString(required(f[2], "title"), "title");
    e.episodeDescription = readString(required(f[3], "episodeDescription"), "episodeDescription");
    e.publishDate = readDouble(required(f[4], "publishDate"), "publishDate");
    e.duration = readDouble(required(f[5], "duration"), "duration");
    e.remoteURL = readUrl(required(f[6], "remoteURL"), "remoteURL");
    if (present(f[7]))
        e.localURL = readUrl(*f[7], "localURL");
    e.isPlayed = readBool(required(f[8], "isPlayed"), "isPlayed");
    e.downloadState = readEnum(required(f[9], "downloadState"), "downloadState", &downloadStateFromString);
    e.guid = optionalString(f[10], "guid");
    e.undated = present(f[11]) && readBool(*f[11], "undated");
    return e;
}

void encodeEpisode(JsonWriter &w, const Episode &e)
{
    w.StartObject();
    w.key("id", e.id);
    w.key("podcastID", e.podcastID);
    w.key("title", e.title);
    w.key("episodeDescription", e.episodeDescription);
    w.key("publishDate", e.publishDate);
    w.key("duration", e.duration);
    w.key("remoteURL", e.remoteURL);
    if (e.localURL)
        w.key("localURL", *e.localURL);
    w.keyBool("isPlayed", e.isPlayed);
    w.key("downloadState", toString(e.downloadState));
    w.key("guid", e.guid);
    // `undated` is written only when true, so dated episodes carry no such key.
    if (e.undated)
        w.keyBool("undated", true);
    w.EndObject();
}

// Each chunk is encoded as an array of its own; the pieces are then joined
// (or written one after the other) inside one pair of brackets.
using Pieces = std::vector<rapidjson::StringBuffer>;

template<typename List, typename F>
Pieces encodePieces(const List &list, F &&encodeOne, size_t bytesPerElement)
{
    const qsizetype chunks = (list.size() + kChunkSize - 1) / kChunkSize;
    // One buffer per chunk, indexed by begin / kChunkSize.
    Pieces pieces(static_cast<size_t>(chunks));
    forEachChunk(list.size(), [&](qsizetype begin, qsizetype end) {
        rapidjson::StringBuffer &buffer = pieces[size_t(begin / kChunkSize)];
        // bytesPerElement is only a guess for the reservation; the buffer grows past it when
        // needed.
        buffer.Reserve(size_t(end - begin) * bytesPerElement);
        JsonWriter w(buffer);
        w.StartArray();
        const auto last = list.begin() + end;
        for (auto it = list.begin() + begin; it != last; ++it)
            encodeOne(w, *it);
        w.EndArray();
    });
    return pieces;
}

// Hands the joined text to `write` in order, without copying it together.
template<typename W>
bool emitPieces(const Pieces &pieces, W &&write)
{
    // An empty list has no pieces and gives "[]".
    if (!write("[", 1))
        return false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && !write(",", 1))
            return false;
        // Drops each piece's own brackets (+1 and −2). A chunk always holds at least one element,
        // so every piece keeps some text and no comma stands alone.
        if (!write(pieces[i].GetString() + 1, pieces[i].GetSize() - 2))
            return false;
    }
    return write("]", 1);
}

QByteArray joinPieces(const Pieces &pieces)
{
    // Two brackets, at most one comma per piece, and every piece's size including its own
    // brackets. This slightly overestimates, so one allocation is enough.
    size_t total = 2 + pieces.size();
    for (const auto &piece : pieces)
        total += piece.GetSize();
    QByteArray out;
    out.reserve(qsizetype(total));
    emitPieces(pieces, [&out](const char *data, size_t size) {
        out.append(data, qsizetype(size));
        return true;
    });
    return out;
}

template<typename T, typename F>
QByteArray encodeList(const QList<T> &list, F &&encodeOne, size_t bytesPerElement)
{
    return joinPieces(encodePieces(list, std::forward<F>(encodeOne), bytesPerElement));
}

} // namespace

namespace StoreCodec {

// About 640 bytes per track is the reservation guess.
QByteArray encodeTracks(const QList<Track> &tracks) { return encodeList(tracks, encodeTrack, 640); }

namespace {
// One template serves both QList and RecordList.
template<typename List>
bool writeTrackList(const List &tracks, QIODevice &device)
{
    const Pieces pieces = encodePieces(tracks, encodeTrack, 640);
    return emitPieces(pieces, [&device](const char *data, size_t size) {
        // A short write returns false and stops the remaining pieces; the caller reads the device
        // for the cause.
        return device.write(data, qint64(size)) == qint64(size);
    });
}
} // namespace

bool writeTracks(const QList<Track> &tracks, QIODevice &device) { return writeTrackList(tracks, device); }

bool writeTracks(const RecordList<Track> &tracks, QIODevice &device) { return writeTrackList(tracks, device); }

RecordList<Track> decodeTrackRecords(QByteArray json)
{
    // Checked once for both paths. decodeTracksInPieces only reads the buffer, so it is still
    // intact for the in-situ fallback.
    checkText(json);
    if (auto tracks = decodeTracksInPieces(json))
        return std::move(*tracks);
    return parseChecked(std::move(json), [](const Value &root) {
        const Value &array = readArray(root, "tracks");
        const qsizetype count = qsizetype(array.Size());
        // One Part for each chunk, each with its own RecentTexts, joined in chunk order.
        std::vector<RecordList<Track>::Part> parts(size_t((count + kChunkSize - 1) / kChunkSize));
        forEachChunk(count, [&](qsizetype begin, qsizetype end) {
            RecentTexts recent;
            RecordList<Track>::Part &part = parts[size_t(begin / kChunkSize)];
            part.reserve(end - begin);
            for (qsizetype i = begin; i < end; ++i)
                part.append(decodeTrack(array[rapidjson::SizeType(i)], recent));
        });
        return RecordList<Track>::join(std::move(parts));
    });
}

QList<Track> decodeTracks(QByteArray json)
{
    // Decodes into shared records, then converts them to a plain list.
    return decodeTrackRecords(std::move(json)).toList();
}

QByteArray encodePlaylists(const QList<Playlist> &playlists) { return encodeList(playlists, encodePlaylist, 256); }

QList<Playlist> decodePlaylists(QByteArray json)
{
    // Playlist elements are decoded in parallel chunks by readList.
    return parse(std::move(json),
                 [](const Value &root) { return readList<Playlist>(root, "playlists", decodePlaylist); });
}

QByteArray encodeSmartPlaylists(const QList<SmartPlaylist> &smartPlaylists)
{
    return encodeList(smartPlaylists, encodeSmartPlaylist, 256);
}

QList<SmartPlaylist> decodeSmartPlaylists(QByteArray json)
{
    return parse(std::move(json), [](const Value &root) {
        return readList<SmartPlaylist>(root, "smart playlists", decodeSmartPlaylist);
    });
}

QByteArray encodeDeviceProfiles(const QList<DeviceProfile> &profiles)
{
    return encodeList(profiles, encodeDeviceProfile, 512);
}

QList<DeviceProfile> decodeDeviceProfiles(QByteArray json)
{
    return parse(std::move(json), [](const Value &root) {
        return readList<DeviceProfile>(root, "device profiles", decodeDeviceProfile);
    });
}

QByteArray encodePodcastStore(const QList<Podcast> &podcasts, const QList<Episode> &episodes)
{
    // Not chunked: the whole store goes into one buffer, reserved at 512 bytes per record plus
    // 256.
    rapidjson::StringBuffer buffer(nullptr, 256 + size_t(podcasts.size() + episodes.size()) * 512);
    JsonWriter w(buffer);
    w.StartObject();
    w.key("podcasts");
    w.StartArray();
    for (const Podcast &p : podcasts)
        encodePodcast(w, p);
    w.EndArray();
    w.key("episodes");
    w.StartArray();
    for (const Episode &e : episodes)
        encodeEpisode(w, e);
    w.EndArray();
    w.EndObject();
    return finish(buffer);
}

PodcastStore::Store decodePodcastStore(QByteArray json)
{
    // Both keys are required; each array is decoded in parallel chunks.
    return parse(std::move(json), [](const Value &root) {
        constexpr std::array<std::string_view, 2> kKeys{"podcasts", "episodes"};
        const Fields f(root, kKeys, "podcast store");
        PodcastStore::Store store;
        store.podcasts = readList<Podcast>(required(f[0], "podcasts"), "podcasts", decodePodcast);
        store.episodes = readList<Episode>(required(f[1], "episodes"), "episodes", decodeEpisode);
        return store;
    });
}

// Gives other code the same number layout the stores use; it throws StoreCodecError for a
// non-finite value.
QByteArray formatDouble(double value)
{
    std::string out;
    appendDouble(value, out);
    return QByteArray(out.data(), qsizetype(out.size()));
}

} // namespace StoreCodec

} // namespace zelto
