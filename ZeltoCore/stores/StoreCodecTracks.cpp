// The track store: the large one, decoded on several threads.
#include "StoreJson.h"
#include "stores/DecodeHeap.h"

#include <QIODevice>
#include <QScopeGuard>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace zelto {

namespace {

using namespace storejson;

enum TrackKey {
    tId, tUrl, tTitle, tArtist, tAlbumArtist, tAlbum, tGenre, tYear, tTrackNumber, tDiscNumber, tDuration,
    tFormat, tBitrate, tSampleRate, tDateAdded, tExternalID, tReleaseMBID, tReleaseGroupMBID, tBpm, tCustomTags,
    tCount
};
constexpr std::array<std::string_view, tCount> kTrackKeys{
    "id", "url", "title", "artist", "albumArtist", "album", "genre", "year", "trackNumber", "discNumber",
    "duration", "format", "bitrate", "sampleRate", "dateAdded", "externalID", "releaseMBID", "releaseGroupMBID",
    "bpm", "customTags"};

// Tracks of one album usually sit next to each other and repeat their
// artist, album, genre and release texts; reusing the last few decoded texts
// shares one string among them instead of allocating each again.
class RecentTexts
{
public:
    QString get(const Value &v, std::string_view key)
    {
        if (!v.IsString())
            fail(Kind::typeMismatch, key, "expected a string");
        const std::string_view raw(v.GetString(), v.GetStringLength());
        for (const Entry &e : m_entries) {
            if (e.raw == raw)
                return e.text;
        }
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
    std::array<Entry, 8> m_entries{};
    size_t m_next = 0;
};

// Windows for the pieces of a large store, handed from piece to piece so
// that each is faulted in once; as many exist as pieces are read at a time.
class PieceWindows
{
public:
    explicit PieceWindows(size_t bytes) : m_bytes(bytes) {}

    class Lease
    {
    public:
        Lease(PieceWindows &owner, HugePageBuffer *buffer) : m_owner(owner), m_buffer(buffer) {}
        ~Lease()
        {
            if (m_buffer) {
                std::lock_guard lock(m_owner.m_mutex);
                m_owner.m_free.push_back(m_buffer);
            }
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        [[nodiscard]] char *data() const { return m_buffer ? m_buffer->data() : nullptr; }

    private:
        PieceWindows &m_owner;
        HugePageBuffer *m_buffer;
    };

    Lease take()
    {
        std::lock_guard lock(m_mutex);
        if (m_free.empty()) {
            m_all.push_back(std::make_unique<HugePageBuffer>(m_bytes));
            if (!m_all.back()->data())
                return Lease(*this, nullptr);
            return Lease(*this, m_all.back().get());
        }
        HugePageBuffer *buffer = m_free.back();
        m_free.pop_back();
        return Lease(*this, buffer);
    }

private:
    size_t m_bytes;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<HugePageBuffer>> m_all;
    std::vector<HugePageBuffer *> m_free;
};

Track decodeTrack(const Value &object, RecentTexts &recent)
{
    const Fields f(object, kTrackKeys, "track");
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
    const auto format = audioFormatFromString(readString(req(tFormat), "format"));
    if (!format)
        fail(Kind::dataCorrupted, "format", "unknown audio format");
    t.format = *format;
    t.bitrate = optionalInt(f[tBitrate], "bitrate");
    t.sampleRate = optionalInt(f[tSampleRate], "sampleRate");
    t.dateAdded = readDouble(req(tDateAdded), "dateAdded");
    t.externalID = optionalString(f[tExternalID], "externalID");
    if (present(f[tReleaseMBID]))
        t.releaseMBID = recent.get(*f[tReleaseMBID], "releaseMBID");
    if (present(f[tReleaseGroupMBID]))
        t.releaseGroupMBID = recent.get(*f[tReleaseGroupMBID], "releaseGroupMBID");
    t.bpm = optionalInt(f[tBpm], "bpm");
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
// the store writes tracks) and the pieces are read and parsed element by
// element on several threads, each into a window of its own: no copy of the
// whole file is made. Each piece reads from its nominal start to a little
// past the next one's, and runs from the first boundary at or after its
// nominal start to the first at or after the next one's. A wrong guess costs
// only time: any doubt (a boundary beyond the window, pieces that do not
// meet, a parse or decode error, a NUL byte or bad UTF-8) gives nullopt, and
// the whole file is then parsed in one go, which alone decides what the file
// holds.
std::optional<RecordList<Track>> decodeTracksInPieces(qint64 size, const StoreCodec::ReadAt &readAt)
{
    constexpr qint64 kMinBytes = qint64(1) << 20;
    constexpr qint64 kBytesPerPiece = qint64(256) << 10;
    // How far past the next piece's nominal start a piece reads to find
    // where its own last element ends: more than any track takes.
    constexpr qint64 kLookahead = qint64(256) << 10;
    // Spaces around the brackets beyond this many bytes are left to the
    // whole parse.
    constexpr qint64 kEdge = 64;
    constexpr std::string_view kBoundary = R"(},{"id":")";
    if (size < kMinBytes)
        return std::nullopt;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::array<char, kEdge> head{};
    std::array<char, kEdge> tail{};
    if (!readAt(0, kEdge, head.data()) || !readAt(size - kEdge, kEdge, tail.data()))
        return std::nullopt;
    qint64 first = 0;
    while (first < kEdge && isSpace(head[size_t(first)]))
        ++first;
    qint64 back = kEdge - 1;
    while (back >= 0 && isSpace(tail[size_t(back)]))
        --back;
    if (first == kEdge || back < 0 || head[size_t(first)] != '[' || tail[size_t(back)] != ']')
        return std::nullopt;
    const qint64 last = size - kEdge + back;

    const int pieces = int(qMin<qint64>(64, size / kBytesPerPiece));
    const qint64 stride = size / pieces;
    const auto nominalStart = [&](int piece) { return piece == 0 ? first + 1 : stride * piece; };
    const auto windowEnd = [&](int piece) {
        return piece == pieces - 1 ? last : qMin(last, nominalStart(piece + 1) + kLookahead);
    };
    PieceWindows windows(size_t(stride + pieces + kLookahead + 1));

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
            const qint64 readEnd = windowEnd(piece);
            const PieceWindows::Lease window = windows.take();
            char *const data = window.data();
            if (!data || !readAt(base, readEnd - base, data))
                throw Mismatch{};
            data[readEnd - base] = '\0';
            const std::string_view text(data, size_t(readEnd - base));
            // After the first boundary at or past `at`; the closing bracket
            // when there is none before it.
            const auto elementStart = [&](qint64 at) {
                const size_t hit = text.find(kBoundary, size_t(at - base));
                if (hit != std::string_view::npos)
                    return base + qint64(hit) + 2;
                if (readEnd < last)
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
            const QByteArrayView bytes(data + (start - base), end - start);
            if (bytes.contains('\0') || !bytes.isValidUtf8())
                throw Mismatch{};

            const bool lastPiece = end == last;
            const char *cursor = bytes.data();
            const char *const stop = cursor + bytes.size();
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
            RecentTexts recent;
            RecordList<Track>::Part &out = decoded[size_t(piece)];
            // A decoded track takes about twice its text.
            prepareDecodeHeap(size_t(bytes.size()) * 2);
            skipSpace();
            for (;;) {
                rapidjson::StringStream stream(cursor);
                const ParseOutcome outcome =
                    parseLimited<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseFullPrecisionFlag>(doc, stream, reader);
                if (outcome.result.IsError())
                    throw Mismatch{};
                cursor += stream.Tell();
                if (cursor > stop || (cursor == stop && !lastPiece))
                    throw Mismatch{};
                out.append(decodeTrack(doc, recent));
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
    const Pieces pieces = encodePieces(tracks, encodeTrack, 640);
    return emitPieces(pieces, [&device](const char *data, size_t size) {
        return device.write(data, qint64(size)) == qint64(size);
    });
}
} // namespace

bool writeTracks(const QList<Track> &tracks, QIODevice &device) { return writeTrackList(tracks, device); }

bool writeTracks(const RecordList<Track> &tracks, QIODevice &device) { return writeTrackList(tracks, device); }

std::optional<RecordList<Track>> decodeTrackRecordsInPieces(qint64 size, const ReadAt &readAt)
{
    return decodeTracksInPieces(size, readAt);
}

RecordList<Track> decodeTrackRecords(QByteArray json)
{
    auto pieces = decodeTracksInPieces(json.size(), [&json](qint64 offset, qint64 n, char *out) {
        if (offset < 0 || n < 0 || offset + n > json.size())
            return false;
        std::memcpy(out, json.constData() + offset, size_t(n));
        return true;
    });
    if (pieces)
        return std::move(*pieces);
    checkText(json);
    return parseChecked(std::move(json), [](const Value &root) {
        const Value &array = readArray(root, "tracks");
        const qsizetype count = qsizetype(array.Size());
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
    return decodeTrackRecords(std::move(json)).toList();
}

} // namespace StoreCodec

} // namespace zelto
