// The track store: the large one, decoded on several threads.
#include "StoreJson.h"
#include "stores/DecodeHeap.h"
#include "stores/StoreFileReader.h"

#include <QIODevice>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zelto {

namespace {

using namespace storejson;

// Smaller stores parse whole in about the time it takes to start the pieces.
constexpr qint64 kPiecesMinBytes = qint64(1) << 20;

enum TrackKey {
    tId, tUrl, tTitle, tArtist, tAlbumArtist, tAlbum, tGenre, tYear, tTrackNumber, tDiscNumber, tDuration,
    tFormat, tBitrate, tSampleRate, tDateAdded, tExternalID, tReleaseMBID, tReleaseGroupMBID, tBpm, tCustomTags,
    tCount
};
constexpr std::array<std::string_view, tCount> kTrackKeys{
    "id", "url", "title", "artist", "albumArtist", "album", "genre", "year", "trackNumber", "discNumber",
    "duration", "format", "bitrate", "sampleRate", "dateAdded", "externalID", "releaseMBID", "releaseGroupMBID",
    "bpm", "customTags"};

// Texts that repeat over many tracks (artists, albums, genres, release
// identifiers, custom tag names and values) are decoded once per distinct
// value and shared: QString is implicitly shared, so equal texts hold one
// buffer and an edit of one track detaches a copy of its own. One table per
// thread and piece, bounded, so a store whose texts all differ costs no more
// than a table of limited size beside what it cost before.
class SharedTexts
{
public:
    QString get(const Value &v, std::string_view key)
    {
        if (!v.IsString())
            fail(Kind::typeMismatch, key, "expected a string");
        return get(std::string_view(v.GetString(), v.GetStringLength()));
    }

    QString get(std::string_view raw)
    {
        const auto it = m_texts.find(raw);
        if (it != m_texts.end())
            return it->second;
        QString text = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        if (m_texts.size() < kMaxTexts)
            m_texts.emplace(std::string(raw), text);
        return text;
    }

private:
    static constexpr size_t kMaxTexts = 8192;
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_texts;
};

// The exact raw value, read without making a text of it.
AudioFormat readFormat(const Value &v)
{
    if (!v.IsString())
        fail(Kind::typeMismatch, "format", "expected a string");
    const std::string_view raw(v.GetString(), v.GetStringLength());
    static const auto names = [] {
        std::array<std::string, allAudioFormats.size()> out;
        for (size_t i = 0; i < allAudioFormats.size(); ++i)
            out[i] = toString(allAudioFormats[i]).toStdString();
        return out;
    }();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == raw)
            return allAudioFormats[i];
    }
    fail(Kind::dataCorrupted, "format", "unknown audio format");
}

// A track's number as its compact field holds it: the one number that field
// cannot hold fails the file as a number that does not fit would.
OptionalInt trackInt(const Value *v, std::string_view key)
{
    if (!present(v))
        return std::nullopt;
    const qint64 value = readInt(*v, key);
    if (!OptionalInt::hasRoom(value))
        fail(Kind::dataCorrupted, key, "number out of range");
    return value;
}

Track decodeTrack(const Value &object, SharedTexts &shared)
{
    const Fields f(object, kTrackKeys, "track");
    const auto req = [&f](TrackKey k) -> const Value & { return required(f[k], kTrackKeys[k]); };
    Track t;
    t.id = readUuid(req(tId), "id");
    t.url = readLocation(req(tUrl), "url");
    t.title = readString(req(tTitle), "title");
    t.artist = shared.get(req(tArtist), "artist");
    t.albumArtist = shared.get(req(tAlbumArtist), "albumArtist");
    t.album = shared.get(req(tAlbum), "album");
    t.genre = shared.get(req(tGenre), "genre");
    t.year = trackInt(f[tYear], "year");
    t.trackNumber = trackInt(f[tTrackNumber], "trackNumber");
    t.discNumber = trackInt(f[tDiscNumber], "discNumber");
    t.duration = readDouble(req(tDuration), "duration");
    t.format = readFormat(req(tFormat));
    t.bitrate = trackInt(f[tBitrate], "bitrate");
    t.sampleRate = trackInt(f[tSampleRate], "sampleRate");
    t.dateAdded = readDouble(req(tDateAdded), "dateAdded");
    if (present(f[tExternalID]))
        t.externalID = readString(*f[tExternalID], "externalID");
    if (present(f[tReleaseMBID]))
        t.releaseMBID = shared.get(*f[tReleaseMBID], "releaseMBID");
    if (present(f[tReleaseGroupMBID]))
        t.releaseGroupMBID = shared.get(*f[tReleaseGroupMBID], "releaseGroupMBID");
    t.bpm = trackInt(f[tBpm], "bpm");
    if (present(f[tCustomTags])) {
        const Value &tags = *f[tCustomTags];
        if (!tags.IsObject())
            fail(Kind::typeMismatch, "customTags", "expected an object");
        for (auto m = tags.MemberBegin(); m != tags.MemberEnd(); ++m) {
            t.customTags.insert(shared.get(std::string_view(m->name.GetString(), m->name.GetStringLength())),
                                shared.get(m->value, "customTags"));
        }
    }
    return t;
}

void encodeTrack(JsonWriter &w, const Track &t)
{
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

// Where the pieces are cut from: a text in memory, or a store file. Each
// piece copies or reads its own part into a buffer that the decode reuses.
struct PieceSource
{
    qint64 size = 0;
    const char *memory = nullptr;
    const StoreFileReader *file = nullptr;

    // Exactly `length` bytes from `offset`; false when they cannot be had.
    bool read(qint64 offset, qint64 length, char *into) const
    {
        if (memory) {
            std::memcpy(into, memory + offset, size_t(length));
            return true;
        }
        return file->read(offset, length, into);
    }
};

// The buffers the pieces are read into: one per thread that decodes, all in
// one mapping advised for huge pages (a fresh buffer faulted in 4 KiB at a
// time costs a fault per page), freed when the decode ends.
class PieceBuffers
{
public:
    PieceBuffers(int count, size_t each)
        : m_each(each)
        , m_memory(size_t(count) * each)
    {
        for (int i = 0; m_memory.data() && i < count; ++i)
            m_free.push_back(m_memory.data() + size_t(i) * each);
    }

    // One buffer, while the lease lives; one of its own when more threads
    // decode at once than were counted.
    class Lease
    {
    public:
        explicit Lease(PieceBuffers &buffers)
            : m_buffers(buffers)
        {
            std::lock_guard lock(buffers.m_mutex);
            if (buffers.m_free.empty()) {
                m_own = std::make_unique_for_overwrite<char[]>(buffers.m_each);
                m_data = m_own.get();
                return;
            }
            m_data = buffers.m_free.back();
            buffers.m_free.pop_back();
        }
        ~Lease()
        {
            if (m_own)
                return;
            std::lock_guard lock(m_buffers.m_mutex);
            m_buffers.m_free.push_back(m_data);
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        [[nodiscard]] char *data() const { return m_data; }

    private:
        PieceBuffers &m_buffers;
        std::unique_ptr<char[]> m_own;
        char *m_data = nullptr;
    };

private:
    const size_t m_each;
    HugePageBuffer m_memory;
    std::mutex m_mutex;
    std::vector<char *> m_free;
};

// Parsing is the one step of loading a large library that does not split
// into chunks by itself, so a large track array is cut at guessed element
// boundaries (an object end followed by an object starting with "id", as
// the store writes tracks) and the pieces are parsed element by element on
// several threads. Each piece is read into a buffer of its own and parsed
// there in place, its texts unescaped where they lie rather than copied out.
// Each piece looks from its nominal start to a little past the next one's,
// and runs from the first boundary at or after its nominal start to the first
// at or after the next one's. A wrong guess costs only time: any doubt (a
// boundary beyond that reach, pieces that do not meet, a parse or decode
// error, a NUL byte or bad UTF-8, a file that no longer holds its bytes)
// gives nullopt, and the whole file is then parsed in one go, which alone
// decides what the file holds.
std::optional<RecordList<Track>> decodeTracksInPieces(const PieceSource &source)
{
    constexpr qint64 kBytesPerPiece = qint64(256) << 10;
    // Pieces stay below this, so their buffers stay small whatever the
    // file's size.
    constexpr qint64 kMaxStride = qint64(4) << 20;
    // How far past the next piece's nominal start a piece looks to find
    // where its own last element ends: more than any track takes.
    constexpr qint64 kLookahead = qint64(256) << 10;
    // Spaces around the brackets beyond this many bytes are left to the
    // whole parse.
    constexpr qint64 kEdge = 64;
    constexpr std::string_view kBoundary = R"(},{"id":")";
    const qint64 size = source.size;
    if (size < kPiecesMinBytes)
        return std::nullopt;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::array<char, kEdge> head {};
    std::array<char, kEdge> tail {};
    if (!source.read(0, kEdge, head.data()) || !source.read(size - kEdge, kEdge, tail.data()))
        return std::nullopt;
    qint64 first = 0;
    while (first < kEdge && isSpace(head[size_t(first)]))
        ++first;
    qint64 last = kEdge - 1;
    while (last >= 0 && isSpace(tail[size_t(last)]))
        --last;
    if (first == kEdge || last < 0 || head[size_t(first)] != '[' || tail[size_t(last)] != ']')
        return std::nullopt;
    last += size - kEdge;

    const int pieces = int(std::max<qint64>({1, qMin<qint64>(64, size / kBytesPerPiece),
                                             (size + kMaxStride - 1) / kMaxStride}));
    const qint64 stride = size / pieces;
    const auto nominalStart = [&](int piece) { return piece == 0 ? first + 1 : stride * piece; };
    const auto reachEnd = [&](int piece) {
        return piece == pieces - 1 ? last : qMin(last, nominalStart(piece + 1) + kLookahead);
    };
    qint64 widest = 0;
    for (int piece = 0; piece < pieces; ++piece)
        widest = qMax(widest, reachEnd(piece) - nominalStart(piece));
    // With room for the NUL that ends a piece's text, and for the parser's
    // aligned 16-byte reads up to it.
    const size_t bufferSize = (size_t(widest) + 1 + 63) / 64 * 64 + 64;
    PieceBuffers buffers(qMin(pieces, computePool()->maxThreadCount() + 1), bufferSize);

    struct Mismatch
    {
    };
    std::vector<RecordList<Track>::Part> decoded{size_t(pieces)};
    // Where each piece found it starts and ends, to check that they meet.
    std::vector<qint64> starts(static_cast<size_t>(pieces));
    std::vector<qint64> ends(static_cast<size_t>(pieces));
    std::atomic<int> started{0};
    // One piece that fails decides the outcome: the others stop reading.
    std::atomic<bool> abandoned{false};
    try {
        parallelFor(pieces, [&](int piece) {
            started.fetch_add(1);
            const int unwinding = std::uncaught_exceptions();
            const auto abandon = qScopeGuard([&] {
                if (std::uncaught_exceptions() > unwinding)
                    abandoned = true;
            });
            if (abandoned)
                throw Mismatch{};
            // Once every piece has started, a thread ending one takes no more.
            const auto finish = qScopeGuard([&] {
                if (started.load() == pieces)
                    finishDecodeHeap();
            });
            const qint64 base = nominalStart(piece);
            const qint64 reach = reachEnd(piece);
            // This piece's bytes from its nominal start to its reach.
            const PieceBuffers::Lease lease(buffers);
            char *const from = lease.data();
            if (!source.read(base, reach - base, from))
                throw Mismatch{};
            const std::string_view window(from, size_t(reach - base));
            // After the first boundary at or past `at`; the closing bracket
            // when there is none before it.
            const auto elementStart = [&](qint64 at) {
                const size_t hit = window.find(kBoundary, size_t(at - base));
                if (hit != std::string_view::npos)
                    return base + qint64(hit) + 2;
                if (reach < last)
                    throw Mismatch{};
                return last;
            };
            const qint64 start = piece == 0 ? base : elementStart(base);
            const qint64 end = piece == pieces - 1 ? last : elementStart(nominalStart(piece + 1));
            starts[size_t(piece)] = start;
            ends[size_t(piece)] = end;
            if (start == end)
                return;
            // What the whole file's check would find in these bytes: they are
            // cut next to ASCII, so each part is valid UTF-8 exactly when the
            // whole is.
            char *const bytes = from + (start - base);
            const QByteArrayView text(bytes, end - start);
            if (text.contains('\0') || !text.isValidUtf8())
                throw Mismatch{};
            // Bounded by the piece: an element never reads past it.
            bytes[text.size()] = '\0';

            const bool lastPiece = end == last;
            char *cursor = bytes;
            const char *const stop = cursor + text.size();
            const auto skipSpace = [&] {
                while (cursor < stop && isSpace(*cursor))
                    ++cursor;
            };
            // One element at a time in a pool that is emptied after each, so
            // the tree of an element lives in memory that stays warm.
            std::vector<char> poolBuffer(size_t(64) << 10);
            rapidjson::MemoryPoolAllocator<> pool(poolBuffer.data(), poolBuffer.size());
            rapidjson::Document doc(&pool);
            rapidjson::Reader reader;
            SharedTexts shared;
            RecordList<Track>::Part &out = decoded[size_t(piece)];
            // A decoded track takes less than twice its text.
            prepareDecodeHeap(size_t(text.size()) * 2);
            skipSpace();
            for (;;) {
                rapidjson::InsituStringStream stream(cursor);
                const ParseOutcome outcome =
                    parseLimited<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseFullPrecisionFlag | rapidjson::kParseInsituFlag>(doc, stream,
                                                                                                   reader);
                if (outcome.result.IsError())
                    throw Mismatch{};
                cursor += stream.Tell();
                if (cursor > stop || (cursor == stop && !lastPiece))
                    throw Mismatch{};
                out.append(decodeTrack(doc, shared));
                doc.SetNull();
                pool.Clear();
                if (abandoned)
                    throw Mismatch{};
                skipSpace();
                if (lastPiece && cursor == stop)
                    return;
                if (cursor >= stop || *cursor != ',')
                    throw Mismatch{};
                ++cursor;
                skipSpace();
                if (!lastPiece && cursor == stop)
                    return;
            }
        });
    } catch (...) {
        return std::nullopt;
    }
    for (int piece = 0; piece + 1 < pieces; ++piece) {
        if (ends[size_t(piece)] != starts[size_t(piece) + 1])
            return std::nullopt;
    }
    return RecordList<Track>::join(std::move(decoded));
}

} // namespace

namespace StoreCodec {

QByteArray encodeTracks(const QList<Track> &tracks) { return encodeList(tracks, encodeTrack, 640); }

namespace {
template<typename List>
bool writeTrackList(const List &tracks, QIODevice &device)
{
    // A wave at a time: the whole text of a large library held at once
    // would cost more than its records do.
    return writePiecesInWaves(tracks, encodeTrack, 640, [&device](const char *data, size_t size) {
        return device.write(data, qint64(size)) == qint64(size);
    });
}
} // namespace

bool writeTracks(const QList<Track> &tracks, QIODevice &device) { return writeTrackList(tracks, device); }

bool writeTracks(const RecordList<Track> &tracks, QIODevice &device) { return writeTrackList(tracks, device); }

std::optional<RecordList<Track>> decodeTrackFileInPieces(const QString &path)
{
    return decodeTrackFileInPieces(StoreFileReader(path));
}

std::optional<RecordList<Track>> decodeTrackFileInPieces(const StoreFileReader &file)
{
    if (!file.isOpen())
        return std::nullopt;
    return decodeTracksInPieces(PieceSource{file.size(), nullptr, &file});
}

RecordList<Track> decodeTrackRecords(QByteArray json)
{
    if (auto pieces = decodeTracksInPieces(PieceSource{json.size(), json.constData(), nullptr}))
        return std::move(*pieces);
    checkText(json);
    return parseChecked(std::move(json), [](const Value &root) {
        const Value &array = readArray(root, "tracks");
        const qsizetype count = qsizetype(array.Size());
        std::vector<RecordList<Track>::Part> parts(size_t((count + kChunkSize - 1) / kChunkSize));
        forEachChunk(count, [&](qsizetype begin, qsizetype end) {
            SharedTexts shared;
            RecordList<Track>::Part &part = parts[size_t(begin / kChunkSize)];
            for (qsizetype i = begin; i < end; ++i)
                part.append(decodeTrack(array[rapidjson::SizeType(i)], shared));
        });
        return RecordList<Track>::join(std::move(parts));
    });
}

QList<Track> decodeTracks(QByteArray json)
{
    return decodeTrackRecords(std::move(json)).toList();
}

} // namespace StoreCodec

} // namespace zelto
