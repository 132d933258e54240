// The track store: the large one, decoded on several threads.
#include "StoreJson.h"
#include "library/DecodeHeap.h"

#include <QIODevice>
#include <QScopeGuard>

#include <atomic>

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
// the store writes tracks) and the pieces are parsed element by element on
// several threads. The buffer is only read, so a wrong guess costs only
// time: any doubt (a piece that does not end exactly where the next one
// starts, a parse or decode error) gives nullopt, and the whole file is then
// parsed in one go, which alone decides what the file holds.
std::optional<RecordList<Track>> decodeTracksInPieces(const QByteArray &json)
{
    constexpr qsizetype kMinBytes = qsizetype(1) << 20;
    constexpr qsizetype kBytesPerPiece = qsizetype(256) << 10;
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
    if (data[first] != '[' || data[last] != ']')
        return std::nullopt;

    const std::string_view text(data, size_t(size));
    std::vector<qsizetype> starts{first + 1};
    const int wanted = int(qMin<qsizetype>(64, size / kBytesPerPiece));
    for (int k = 1; k < wanted; ++k) {
        const size_t from = size_t(qMax(starts.back(), size / wanted * k));
        const size_t hit = text.find(kBoundary, from);
        if (hit == std::string_view::npos || qsizetype(hit) >= last)
            break;
        starts.push_back(qsizetype(hit) + 2);
    }
    if (starts.size() < 2)
        return std::nullopt;
    starts.push_back(last);
    const int pieces = int(starts.size()) - 1;

    struct Mismatch
    {
    };
    std::vector<RecordList<Track>::Part> decoded{size_t(pieces)};
    std::atomic<int> started{0};
    try {
        parallelFor(pieces, [&](int piece) {
            started.fetch_add(1);
            // Once every piece has started, a thread ending one takes no more.
            const auto finish = qScopeGuard([&] {
                if (started.load() == pieces)
                    finishDecodeHeap();
            });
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
            rapidjson::MemoryPoolAllocator<> pool(poolBuffer.data(), poolBuffer.size());
            rapidjson::Document doc(&pool);
            rapidjson::Reader reader;
            RecentTexts recent;
            RecordList<Track>::Part &out = decoded[size_t(piece)];
            // A decoded track takes about twice its text.
            prepareDecodeHeap(size_t(end - cursor) * 2);
            skipSpace();
            for (;;) {
                rapidjson::StringStream stream(cursor);
                const ParseOutcome outcome =
                    parseLimited<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseFullPrecisionFlag>(doc, stream, reader);
                if (outcome.result.IsError())
                    throw Mismatch{};
                cursor += stream.Tell();
                if (cursor > end || (cursor == end && !lastPiece))
                    throw Mismatch{};
                out.append(decodeTrack(doc, recent));
                doc.SetNull();
                pool.Clear();
                skipSpace();
                if (lastPiece && cursor == end)
                    return;
                if (cursor >= end || *cursor != ',')
                    throw Mismatch{};
                ++cursor;
                skipSpace();
                if (!lastPiece && cursor == end)
                    return;
            }
        });
    } catch (...) {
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

RecordList<Track> decodeTrackRecords(QByteArray json)
{
    checkText(json);
    if (auto tracks = decodeTracksInPieces(json))
        return std::move(*tracks);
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
