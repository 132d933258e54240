// The track store: the large one, decoded on several threads.
#include "StoreJson.h"
#include "stores/DecodeHeap.h"
#include "stores/MappedFile.h"

#include <QFileInfo>
#include <QIODevice>
#include <QScopeGuard>

#include <atomic>
#include <exception>
#include <memory>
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

// Parsing is the one step of loading a large library that does not split
// into chunks by itself, so a large track array is cut at guessed element
// boundaries (an object end followed by an object starting with "id", as
// the store writes tracks) and the pieces are parsed element by element on
// several threads, straight from the text (a mapped file): no copy of it is
// made. Each piece looks from its nominal start to a little past the next
// one's, and runs from the first boundary at or after its nominal start to
// the first at or after the next one's. A wrong guess costs only time: any
// doubt (a boundary beyond that reach, pieces that do not meet, a parse or
// decode error, a NUL byte or bad UTF-8) gives nullopt, and the whole file
// is then parsed in one go, which alone decides what the file holds.
std::optional<RecordList<Track>> decodeTracksInPieces(QByteArrayView whole)
{
    constexpr qint64 kBytesPerPiece = qint64(256) << 10;
    // How far past the next piece's nominal start a piece looks to find
    // where its own last element ends: more than any track takes.
    constexpr qint64 kLookahead = qint64(256) << 10;
    // Spaces around the brackets beyond this many bytes are left to the
    // whole parse.
    constexpr qint64 kEdge = 64;
    constexpr std::string_view kBoundary = R"(},{"id":")";
    const qint64 size = whole.size();
    if (size < kPiecesMinBytes)
        return std::nullopt;
    const char *const text = whole.data();
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    qint64 first = 0;
    while (first < kEdge && isSpace(text[first]))
        ++first;
    qint64 last = size - 1;
    while (last >= size - kEdge && isSpace(text[last]))
        --last;
    if (first == kEdge || last < size - kEdge || text[first] != '[' || text[last] != ']')
        return std::nullopt;

    const int pieces = int(qMin<qint64>(64, size / kBytesPerPiece));
    const qint64 stride = size / pieces;
    const auto nominalStart = [&](int piece) { return piece == 0 ? first + 1 : stride * piece; };
    const auto reachEnd = [&](int piece) {
        return piece == pieces - 1 ? last : qMin(last, nominalStart(piece + 1) + kLookahead);
    };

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
            const std::string_view window(text + base, size_t(reach - base));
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
            const QByteArrayView bytes(text + start, end - start);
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
            SharedTexts shared;
            RecordList<Track>::Part &out = decoded[size_t(piece)];
            // A decoded track takes less than twice its text.
            prepareDecodeHeap(size_t(bytes.size()) * 2);
            skipSpace();
            for (;;) {
                // Bounded by the piece: an element never reads past it.
                rapidjson::MemoryStream stream(cursor, size_t(stop - cursor));
                const ParseOutcome outcome =
                    parseLimited<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseFullPrecisionFlag>(doc, stream, reader);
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
    const Pieces pieces = encodePieces(tracks, encodeTrack, 640);
    return emitPieces(pieces, [&device](const char *data, size_t size) {
        return device.write(data, qint64(size)) == qint64(size);
    });
}
} // namespace

bool writeTracks(const QList<Track> &tracks, QIODevice &device) { return writeTrackList(tracks, device); }

bool writeTracks(const RecordList<Track> &tracks, QIODevice &device) { return writeTrackList(tracks, device); }

std::optional<RecordList<Track>> decodeTrackRecordsInPieces(const MappedFile &file)
{
    if (!file.isMapped())
        return std::nullopt;
    auto tracks = decodeTracksInPieces(file.bytes());
    // A file cut short while it was read: what was decoded is not what it holds.
    if (!file.intact())
        return std::nullopt;
    return tracks;
}

std::optional<RecordList<Track>> decodeTrackFileInPieces(const QString &path)
{
    if (QFileInfo(path).size() < kPiecesMinBytes)
        return std::nullopt;
    return decodeTrackRecordsInPieces(MappedFile(path));
}

RecordList<Track> decodeTrackRecords(QByteArray json)
{
    if (auto pieces = decodeTracksInPieces(json))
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
