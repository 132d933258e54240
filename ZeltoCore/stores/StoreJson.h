#pragma once

// The JSON pieces the store codecs share: chunked work, number and URL text,
// the writer that gives the stored files their exact bytes, the checked
// parser, the field readers and the joining of encoded chunks. For the codec
// files only.

#include "Concurrency.h"
#include "records/CompactOptional.h"
#include "records/CompactUrl.h"
#include "records/TrackLocation.h"
#include "stores/StoreCodec.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::storejson {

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
    const int chunks = int((count + kChunkSize - 1) / kChunkSize);
    parallelFor(chunks, [&](int chunk) {
        const qsizetype begin = qsizetype(chunk) * kChunkSize;
        work(begin, qMin(count, begin + kChunkSize));
    });
}

[[noreturn]] void fail(Kind kind, std::string_view key, const char *what);

// ---- number and URL text -----------------------------------------------

// Shortest round-trip digits laid out as the stored files have them: plain
// decimals for ordinary magnitudes, exponent form below 1e-4 and above 2^54.
void appendDouble(double value, std::string &out);

inline int hexValue(char c)
{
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
QByteArray encodedURL(const QUrl &u);

// The text encodedURL gives for QUrl::fromLocalFile(path), made from the
// path (UTF-8) alone, into `out`.
void fileURLText(QByteArrayView path, std::string &out);

// ---- writer ------------------------------------------------------------

// The longest string a store may hold, in bytes as written (escapes
// included). Reading refuses a longer one as soon as it passes the bound,
// instead of gathering all of it in memory first; writing cuts a longer text.
inline constexpr size_t kMaxStringBytes = size_t(16) << 20;

// JSON string escaping as the stored files have it ("\/", "\b", lower-case
// "\u001f"), writing at most six bytes per input unit to `out` and returning
// the end. UTF-16 becomes UTF-8, a lone surrogate U+FFFD. Runs that need no
// escape are found and copied several units at a time.
char *escapeUtf8(const char *p, size_t n, char *out);
char *escapeUtf16(const char16_t *p, size_t n, char *out);

inline constexpr char kHex[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// RapidJSON's writer keeps the structure (commas, colons, nesting); strings
// and numbers are written here so they come out byte for byte as the stored
// files have them ("\/", lower-case "\u001f", shortest doubles).
class JsonWriter : public rapidjson::Writer<rapidjson::StringBuffer>
{
    using Base = rapidjson::Writer<rapidjson::StringBuffer>;

public:
    explicit JsonWriter(rapidjson::StringBuffer &buffer) : Base(buffer) {}

    // Record keys are plain ASCII names: written without the escape scan.
    void key(std::string_view name)
    {
        Prefix(rapidjson::kStringType);
        os_->Reserve(name.size() + 2);
        os_->PutUnsafe('"');
        std::memcpy(os_->PushUnsafe(name.size()), name.data(), name.size());
        os_->PutUnsafe('"');
        EndValue(true);
    }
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
    void utf8String(const QByteArray &s)
    {
        Prefix(rapidjson::kStringType);
        putAscii(std::string_view(s.constData(), size_t(s.size())));
        EndValue(true);
    }
    void number(double d)
    {
        m_scratch.clear();
        appendDouble(d, m_scratch);
        RawValue(m_scratch.data(), m_scratch.size(), rapidjson::kNumberType);
    }
    void integer(qint64 i) { Int64(i); }
    void boolean(bool b) { Bool(b); }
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
    void url(const QUrl &u) { utf8String(encodedURL(u)); }
    // A path kept alone is written as its URL would be, without making one.
    void location(const TrackLocation &l)
    {
        if (l.compactPath().isNull()) {
            url(l.toUrl());
            return;
        }
        fileURLText(l.compactPath(), m_url);
        Prefix(rapidjson::kStringType);
        putAscii(m_url);
        EndValue(true);
    }

    void key(std::string_view name, const QString &s) { key(name), string(s); }
    void key(std::string_view name, double d) { key(name), number(d); }
    void keyInt(std::string_view name, qint64 i) { key(name), integer(i); }
    void key(std::string_view name, const QUuid &u) { key(name), uuid(u); }
    void key(std::string_view name, const QUrl &u) { key(name), url(u); }
    void key(std::string_view name, const TrackLocation &l) { key(name), location(l); }
    // A web address kept as its text is written as that text, which is what
    // its URL would write.
    void key(std::string_view name, const CompactUrl &u)
    {
        key(name);
        if (u.compactText().isNull())
            url(u.toUrl());
        else
            utf8String(u.compactText());
    }
    void keyBool(std::string_view name, bool b) { key(name), boolean(b); }
    void keyInt(std::string_view name, const std::optional<qint64> &i)
    {
        if (i)
            keyInt(name, *i);
    }
    void key(std::string_view name, const std::optional<QString> &s)
    {
        if (s)
            key(name, *s);
    }
    void keyInt(std::string_view name, OptionalInt i)
    {
        if (i)
            keyInt(name, *i);
    }
    void key(std::string_view name, const OptionalText &s)
    {
        if (s)
            key(name, *s);
    }
    void key(std::string_view name, const OptionalIDText &s)
    {
        if (s)
            key(name, *s);
    }

private:
    void putHex(quint32 v, int digits)
    {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            os_->PutUnsafe(kHexUpper[(v >> shift) & 0xF]);
    }

    // Reserves the worst case (six bytes per unit: "\u001f"), writes through
    // a local pointer and gives back what was not used. The buffer's own
    // per-character calls reload its end after every byte stored. A text
    // longer than a store may hold is cut to what surely fits (`cut` gives
    // a length that ends on a whole character), so every file written
    // reads back.
    template<typename Unit, typename Escape, typename Cut>
    void putQuoted(const Unit *p, size_t n, Escape escape, Cut cut)
    {
        const size_t worst = n * 6 + 2;
        char *const start = os_->Push(worst);
        char *out = start;
        *out++ = '"';
        out = escape(p, n, out);
        if (size_t(out - start - 1) > kMaxStringBytes)
            out = escape(p, cut(std::min(n, kMaxStringBytes / 6)), start + 1);
        *out++ = '"';
        os_->Pop(worst - size_t(out - start));
    }

    void putAscii(std::string_view s)
    {
        putQuoted(s.data(), s.size(), &escapeUtf8, [&s](size_t n) {
            while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
                --n;  // not inside a UTF-8 sequence
            return n;
        });
    }

    void putString(const QString &s)
    {
        putQuoted(reinterpret_cast<const char16_t *>(s.constData()), size_t(s.size()), &escapeUtf16, [&s](size_t n) {
            return n > 0 && s.at(qsizetype(n) - 1).isHighSurrogate() ? n - 1 : n;
        });
    }

    std::string m_scratch;
    std::string m_url;
};

inline QByteArray finish(const rapidjson::StringBuffer &buffer)
{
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
void checkText(const QByteArray &json);

// The records nest a few levels; anything deeper is damage, and a file of
// nothing but brackets would otherwise build a tree many times its size.
inline constexpr int kMaxDepth = 64;

// Forwards the reader's events to the document, refusing to go deeper than
// kMaxDepth.
class DepthLimited
{
public:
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
    bool StartObject() { return enter() && m_doc.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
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
        m_tooDeep = ++m_depth > kMaxDepth;
        return !m_tooDeep;
    }

    rapidjson::Document &m_doc;
    int m_depth = 0;
    bool m_tooDeep = false;
};

struct ParseOutcome
{
    rapidjson::ParseResult result;
    bool tooDeep = false;
};

// Parses one value from the stream into doc, nesting limited.
template<unsigned Flags, typename Stream>
ParseOutcome parseLimited(rapidjson::Document &doc, Stream &stream, rapidjson::Reader &reader)
{
    ParseOutcome outcome;
    auto generate = [&](rapidjson::Document &target) {
        DepthLimited handler(target);
        outcome.result = reader.Parse<Flags>(stream, handler);
        outcome.tooDeep = handler.tooDeep();
        return !outcome.result.IsError();
    };
    doc.Populate(generate);
    return outcome;
}

template<typename F>
auto parseChecked(QByteArray json, F &&decode)
{
    rapidjson::Document doc;
    // The parser reads 16 aligned bytes at a time (SSE2), past the closing
    // NUL at the end: they must lie in the buffer.
    json.reserve(json.size() + 16);
    rapidjson::InsituStringStream stream(json.data());
    rapidjson::Reader reader;
    const ParseOutcome outcome = parseLimited<kParseFlags>(doc, stream, reader);
    if (outcome.tooDeep)
        throw StoreCodecError(Kind::invalidJSON, QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth));
    if (outcome.result.IsError()) {
        throw StoreCodecError(Kind::invalidJSON,
                              QStringLiteral("%1 at offset %2")
                                  .arg(QString::fromUtf8(rapidjson::GetParseError_En(outcome.result.Code())))
                                  .arg(outcome.result.Offset()));
    }
    return decode(static_cast<const Value &>(doc));
}

template<typename F>
auto parse(QByteArray json, F &&decode)
{
    checkText(json);
    return parseChecked(std::move(json), std::forward<F>(decode));
}

// Looks the keys of one object up once; a repeated key keeps its last value.
template<size_t N>
struct Fields
{
    std::array<const Value *, N> values{};

    Fields(const Value &object, const std::array<std::string_view, N> &keys, std::string_view what)
    {
        if (!object.IsObject())
            fail(Kind::typeMismatch, what, "expected an object");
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

inline bool present(const Value *v) { return v && !v->IsNull(); }

inline const Value &required(const Value *v, std::string_view key)
{
    if (!v)
        fail(Kind::keyNotFound, key, "missing");
    if (v->IsNull())
        fail(Kind::valueNotFound, key, "null");
    return *v;
}

inline QString readString(const Value &v, std::string_view key)
{
    if (!v.IsString())
        fail(Kind::typeMismatch, key, "expected a string");
    return QString::fromUtf8(v.GetString(), qsizetype(v.GetStringLength()));
}

inline qint64 readInt(const Value &v, std::string_view key)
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

inline double readDouble(const Value &v, std::string_view key)
{
    if (!v.IsNumber())
        fail(Kind::typeMismatch, key, "expected a number");
    return v.GetDouble();
}

inline bool readBool(const Value &v, std::string_view key)
{
    if (!v.IsBool())
        fail(Kind::typeMismatch, key, "expected a boolean");
    return v.GetBool();
}

// The canonical 8-4-4-4-12 form in either case, nothing else (no braces).
QUuid readUuid(const Value &v, std::string_view key);
QUrl readUrl(const Value &v, std::string_view key);
// The same location, a plain file URL read straight into its path.
TrackLocation readLocation(const Value &v, std::string_view key);

inline const Value &readArray(const Value &v, std::string_view key)
{
    if (!v.IsArray())
        fail(Kind::typeMismatch, key, "expected an array");
    return v;
}

QList<QUuid> readUuidList(const Value &v, std::string_view key);

template<typename T, typename F>
QList<T> readList(const Value &root, std::string_view what, F &&decodeOne)
{
    const Value &array = readArray(root, what);
    QList<T> list(qsizetype(array.Size()));
    T *out = list.data();
    forEachChunk(list.size(), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i)
            out[i] = decodeOne(array[rapidjson::SizeType(i)]);
    });
    return list;
}

inline std::optional<qint64> optionalInt(const Value *v, std::string_view key)
{
    if (!present(v))
        return std::nullopt;
    return readInt(*v, key);
}

inline std::optional<QString> optionalString(const Value *v, std::string_view key)
{
    if (!present(v))
        return std::nullopt;
    return readString(*v, key);
}

template<typename E>
E readEnum(const Value &v, std::string_view key, std::optional<E> (*fromString)(const QString &))
{
    const auto e = fromString(readString(v, key));
    if (!e)
        fail(Kind::dataCorrupted, key, "unknown case");
    return *e;
}

// ---- encoded chunks ----------------------------------------------------

// Each chunk is encoded as an array of its own; the pieces are then joined
// (or written one after the other) inside one pair of brackets.
using Pieces = std::vector<rapidjson::StringBuffer>;

// Elements [begin, end) as one array into `buffer`.
template<typename List, typename F>
void encodeChunk(const List &list, qsizetype begin, qsizetype end, F &encodeOne, size_t bytesPerElement,
                 rapidjson::StringBuffer &buffer)
{
    buffer.Reserve(size_t(end - begin) * bytesPerElement);
    JsonWriter w(buffer);
    w.StartArray();
    const auto last = list.begin() + end;
    for (auto it = list.begin() + begin; it != last; ++it)
        encodeOne(w, *it);
    w.EndArray();
}

template<typename List, typename F>
Pieces encodePieces(const List &list, F &&encodeOne, size_t bytesPerElement)
{
    const qsizetype chunks = (list.size() + kChunkSize - 1) / kChunkSize;
    Pieces pieces(static_cast<size_t>(chunks));
    forEachChunk(list.size(), [&](qsizetype begin, qsizetype end) {
        encodeChunk(list, begin, end, encodeOne, bytesPerElement, pieces[size_t(begin / kChunkSize)]);
    });
    return pieces;
}

// Hands the joined text to `write` in order, without copying it together.
template<typename W>
bool emitPieces(const Pieces &pieces, W &&write)
{
    if (!write("[", 1))
        return false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && !write(",", 1))
            return false;
        if (!write(pieces[i].GetString() + 1, pieces[i].GetSize() - 2))
            return false;
    }
    return write("]", 1);
}

// The same text as encodePieces and emitPieces together, but encoded and
// handed over a few chunks at a time: the text held at once is one wave's
// (as many chunks as the cores take at once), not the whole list's.
template<typename List, typename F, typename W>
bool writePiecesInWaves(const List &list, F &&encodeOne, size_t bytesPerElement, W &&write)
{
    if (!write("[", 1))
        return false;
    const qsizetype chunks = (list.size() + kChunkSize - 1) / kChunkSize;
    const qsizetype wave = std::max<qsizetype>(1, computePool()->maxThreadCount() + 1);
    bool first = true;
    for (qsizetype from = 0; from < chunks; from += wave) {
        const qsizetype count = std::min(chunks - from, wave);
        Pieces pieces(static_cast<size_t>(count));
        parallelFor(int(count), [&](int k) {
            const qsizetype begin = (from + k) * kChunkSize;
            encodeChunk(list, begin, std::min(list.size(), begin + kChunkSize), encodeOne, bytesPerElement,
                        pieces[size_t(k)]);
        });
        for (const rapidjson::StringBuffer &piece : pieces) {
            if (!first && !write(",", 1))
                return false;
            first = false;
            if (!write(piece.GetString() + 1, piece.GetSize() - 2))
                return false;
        }
    }
    return write("]", 1);
}

// The size of what emitPieces writes: the pieces, their commas and brackets.
size_t emittedSize(const Pieces &pieces);

// A write function for emitPieces that appends to `out`.
inline auto appendingTo(QByteArray &out)
{
    return [&out](const char *data, size_t size) {
        out.append(data, qsizetype(size));
        return true;
    };
}

QByteArray joinPieces(const Pieces &pieces);

template<typename T, typename F>
QByteArray encodeList(const QList<T> &list, F &&encodeOne, size_t bytesPerElement)
{
    return joinPieces(encodePieces(list, std::forward<F>(encodeOne), bytesPerElement));
}

} // namespace zelto::storejson
