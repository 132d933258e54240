#include "music/AlbumFirstPass.h"

#include "Concurrency.h"
#include "TextOrder.h"

#include <QHash>
#include <QtConcurrent>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zelto {

namespace {

struct Group
{
    qsizetype firstSlot = 0;
    qsizetype coverSlot = 0;
    std::pair<qint64, qint64> coverNumbers;
};

// One run of the library's tracks grouped on its own: its groups in the
// order they first appear, with their keys, and each track's group.
struct Part
{
    qsizetype begin = 0;
    std::vector<Group> groups;
    std::vector<QString> keys;
    std::vector<int> groupOfSlot;  // by slot - begin: a group of this part
    std::vector<int> merged;       // by group of this part: the merged group
};

struct BufferPairHash
{
    size_t operator()(const std::pair<const QChar *, const QChar *> &p) const
    {
        return std::hash<const void *>{}(p.first) * 31 + std::hash<const void *>{}(p.second);
    }
};

const QString &artistOf(const Track &track)
{
    return track.albumArtist.isEmpty() ? track.artist : track.albumArtist;
}

std::pair<qint64, qint64> numbersOf(const Track &track)
{
    return {track.discNumber.value_or(0), track.trackNumber.value_or(0)};
}

void groupPart(const RecordList<Track> &tracks, qsizetype end, Part &part)
{
    part.groupOfSlot.resize(size_t(end - part.begin));
    // A decoded library shares one buffer among equal texts, so a pair of
    // buffers already seen needs no key made; equal texts in two buffers
    // still meet through the key.
    std::unordered_map<std::pair<const QChar *, const QChar *>, int, BufferPairHash> byBuffers;
    QHash<QString, int> byKey;
    const QString *lastArtist = nullptr;
    const QString *lastAlbum = nullptr;
    int last = -1;
    auto it = tracks.begin() + part.begin;
    for (qsizetype slot = part.begin; slot < end; ++slot, ++it) {
        const Track &track = *it;
        const QString &artist = artistOf(track);
        // Tracks of an album mostly follow each other.
        int at = last;
        if (last < 0 || artist != *lastArtist || track.album != *lastAlbum) {
            const std::pair<const QChar *, const QChar *> buffers{artist.constData(), track.album.constData()};
            const auto seen = byBuffers.find(buffers);
            if (seen != byBuffers.end()) {
                at = seen->second;
            } else {
                QString key = artist + QStringLiteral("::") + track.album;
                auto found = byKey.constFind(key);
                if (found == byKey.cend()) {
                    found = byKey.insert(key, int(part.groups.size()));
                    part.groups.push_back({slot, slot, numbersOf(track)});
                    part.keys.push_back(std::move(key));
                }
                at = *found;
                byBuffers.emplace(buffers, at);
            }
        }
        Group &group = part.groups[size_t(at)];
        if (const auto numbers = numbersOf(track); numbers < group.coverNumbers) {
            group.coverNumbers = numbers;
            group.coverSlot = slot;
        }
        part.groupOfSlot[size_t(slot - part.begin)] = at;
        lastArtist = &artist;
        lastAlbum = &track.album;
        last = at;
    }
}

struct Ahead
{
    RecordList<Track> tracks;
    bool byAlbum = false;
    int count = 0;
    // Not a QFuture: waiting on one that has not started runs it on the
    // waiting thread, the window's.
    std::future<std::vector<AlbumFirstPass::Album>> albums;
};

std::mutex g_aheadMutex;
std::optional<Ahead> g_ahead;
// Albums a start shows before the library is read, in artist order.
std::optional<std::vector<AlbumFirstPass::Album>> g_saved;

} // namespace

QFuture<std::vector<AlbumFirstPass::Album>> AlbumFirstPass::start(const RecordList<Track> &tracks, bool byAlbum,
                                                                   int count)
{
    return QtConcurrent::run(computePool(), [tracks, byAlbum, count] { return first(tracks, byAlbum, count); });
}

void AlbumFirstPass::startAhead(const RecordList<Track> &tracks, bool byAlbum, int count,
                                std::function<void(const std::vector<Album> &)> done)
{
    auto pass = std::make_shared<std::promise<std::vector<Album>>>();
    auto albums = pass->get_future();
    computePool()->start([pass, tracks, byAlbum, count, done = std::move(done)] {
        std::vector<Album> found;
        try {
            found = first(tracks, byAlbum, count);
        } catch (...) {
            pass->set_exception(std::current_exception());
            return;
        }
        if (!done) {
            pass->set_value(std::move(found));
            return;
        }
        // The window may be waiting for them; `done` comes after.
        pass->set_value(found);
        done(found);
    });
    std::lock_guard lock(g_aheadMutex);
    g_ahead = Ahead{tracks, byAlbum, count, std::move(albums)};
}

void AlbumFirstPass::offerSaved(std::vector<Album> albums)
{
    std::lock_guard lock(g_aheadMutex);
    g_saved = std::move(albums);
}

std::optional<std::vector<AlbumFirstPass::Album>> AlbumFirstPass::takeSaved(bool byAlbum)
{
    std::lock_guard lock(g_aheadMutex);
    if (byAlbum)
        return std::nullopt;
    return std::exchange(g_saved, std::nullopt);
}

void AlbumFirstPass::dropSaved()
{
    std::lock_guard lock(g_aheadMutex);
    g_saved.reset();
}

std::optional<std::vector<AlbumFirstPass::Album>> AlbumFirstPass::takeAhead(const RecordList<Track> &tracks,
                                                                            bool byAlbum, int count)
{
    std::optional<Ahead> ahead;
    {
        std::lock_guard lock(g_aheadMutex);
        ahead = std::exchange(g_ahead, std::nullopt);
    }
    if (!ahead || ahead->byAlbum != byAlbum || ahead->count < count || !ahead->tracks.holdsSameRecords(tracks))
        return std::nullopt;
    std::vector<Album> albums;
    try {
        albums = ahead->albums.get();
    } catch (...) {
        return std::nullopt;  // the taker runs a pass of its own
    }
    // The order is total, so a longer pass starts with the shorter one.
    if (albums.size() > size_t(count))
        albums.erase(albums.begin() + count, albums.end());
    return albums;
}

std::vector<AlbumFirstPass::Album> AlbumFirstPass::first(const RecordList<Track> &tracks, bool byAlbum, int count)
{
    // Runs of tracks are grouped on several threads (reading the records is
    // most of the cost), then merged in library order.
    constexpr qsizetype kPartTracks = 8192;
    const qsizetype size = tracks.size();
    std::vector<Part> parts(size_t((size + kPartTracks - 1) / kPartTracks));
    parallelFor(int(parts.size()), [&](int p) {
        Part &part = parts[size_t(p)];
        part.begin = qsizetype(p) * kPartTracks;
        groupPart(tracks, std::min(size, part.begin + kPartTracks), part);
    });

    std::vector<Group> groups;
    QHash<QString, int> byKey;
    for (Part &part : parts) {
        part.merged.resize(part.groups.size());
        for (size_t g = 0; g < part.groups.size(); ++g) {
            const Group &local = part.groups[g];
            auto found = byKey.constFind(part.keys[g]);
            if (found == byKey.cend()) {
                found = byKey.insert(part.keys[g], int(groups.size()));
                groups.push_back(local);
            } else if (Group &group = groups[size_t(*found)]; local.coverNumbers < group.coverNumbers) {
                // Equal numbers keep the earlier track.
                group.coverNumbers = local.coverNumbers;
                group.coverSlot = local.coverSlot;
            }
            part.merged[g] = *found;
        }
    }

    // The group's texts are its first track's, composed once here so the
    // sort compares them as they stand; equal texts keep library order.
    struct SortTexts
    {
        QString artist;
        QString album;
        bool blankArtist = false;  // after every named one
        bool blankAlbum = false;   // the same
    };
    std::vector<SortTexts> texts(groups.size());
    constexpr size_t kPartGroups = 1024;
    parallelFor(int((groups.size() + kPartGroups - 1) / kPartGroups), [&](int p) {
        const size_t end = std::min(groups.size(), size_t(p + 1) * kPartGroups);
        for (size_t g = size_t(p) * kPartGroups; g < end; ++g) {
            const Track &first = tracks[groups[g].firstSlot];
            SortTexts &out = texts[g];
            out.artist = artistOf(first).normalized(QString::NormalizationForm_C);
            out.album = first.album.normalized(QString::NormalizationForm_C);
            out.blankArtist = isBlank(out.artist);
            out.blankAlbum = isBlank(out.album);
        }
    });
    std::vector<int> order(groups.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    const auto artists = [](const SortTexts &x, const SortTexts &y) {
        if (x.blankArtist != y.blankArtist)
            return x.blankArtist ? 1 : -1;
        return compareComposed(x.artist, y.artist);
    };
    const auto albumTexts = [](const SortTexts &x, const SortTexts &y) {
        if (x.blankAlbum != y.blankAlbum)
            return x.blankAlbum ? 1 : -1;
        return compareComposed(x.album, y.album);
    };
    const auto before = [&texts, &artists, &albumTexts, byAlbum](int a, int b) {
        const SortTexts &x = texts[size_t(a)];
        const SortTexts &y = texts[size_t(b)];
        int c = byAlbum ? albumTexts(x, y) : artists(x, y);
        if (c == 0)
            c = byAlbum ? artists(x, y) : albumTexts(x, y);
        return c != 0 ? c < 0 : a < b;
    };
    const size_t wanted = std::min(order.size(), size_t(std::max(count, 0)));
    std::partial_sort(order.begin(), order.begin() + qsizetype(wanted), order.end(), before);
    order.resize(wanted);

    std::vector<Album> albums(wanted);
    std::vector<int> placeOf(groups.size(), -1);
    for (size_t place = 0; place < wanted; ++place) {
        const Group &group = groups[size_t(order[place])];
        const Track &first = tracks[group.firstSlot];
        Album &album = albums[place];
        album.artist = artistOf(first);
        album.album = first.album;
        album.key = album.artist + QStringLiteral("::") + album.album;
        album.year = first.year;
        album.cover = tracks[group.coverSlot].id;
        placeOf[size_t(order[place])] = int(place);
    }
    for (const Part &part : parts) {
        for (size_t i = 0; i < part.groupOfSlot.size(); ++i) {
            if (const int place = placeOf[size_t(part.merged[size_t(part.groupOfSlot[i])])]; place >= 0)
                albums[size_t(place)].tracks.append(tracks[part.begin + qsizetype(i)].id);
        }
    }
    return albums;
}

} // namespace zelto
