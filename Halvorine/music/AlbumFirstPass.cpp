#include "music/AlbumFirstPass.h"

#include "TextOrder.h"

#include <QHash>

#include <algorithm>

namespace zelto {

std::vector<AlbumFirstPass::Album> AlbumFirstPass::first(const RecordList<Track> &tracks, bool byAlbum, int count)
{
    struct Group
    {
        const Track *first = nullptr;
        int coverSlot = 0;
        std::pair<qint64, qint64> coverNumbers;
        QString sortArtist;
        QString sortAlbum;
    };
    std::vector<Group> groups;
    std::vector<int> groupOfSlot(size_t(tracks.size()), -1);
    QHash<QString, int> byKey;
    const QString *lastArtist = nullptr;
    const QString *lastAlbum = nullptr;
    int last = -1;
    int slot = 0;
    for (const Track &track : tracks) {
        const QString &artistKey = track.albumArtist.isEmpty() ? track.artist : track.albumArtist;
        // Tracks of an album mostly follow each other: no key is made for those.
        int at = last;
        if (last < 0 || artistKey != *lastArtist || track.album != *lastAlbum) {
            const QString key = artistKey + QStringLiteral("::") + track.album;
            auto found = byKey.constFind(key);
            if (found == byKey.cend()) {
                found = byKey.insert(key, int(groups.size()));
                groups.push_back({&track, slot, {}, {}, {}});
                groups.back().coverNumbers = {track.discNumber.value_or(0), track.trackNumber.value_or(0)};
            }
            at = *found;
        }
        const std::pair<qint64, qint64> numbers{track.discNumber.value_or(0), track.trackNumber.value_or(0)};
        Group &group = groups[size_t(at)];
        if (numbers < group.coverNumbers) {
            group.coverNumbers = numbers;
            group.coverSlot = slot;
        }
        groupOfSlot[size_t(slot)] = at;
        lastArtist = &artistKey;
        lastAlbum = &track.album;
        last = at;
        ++slot;
    }

    // The group's texts are its first track's; equal texts keep library order.
    for (Group &group : groups) {
        const Track &first = *group.first;
        group.sortArtist = (first.albumArtist.isEmpty() ? first.artist : first.albumArtist)
                               .normalized(QString::NormalizationForm_C);
        group.sortAlbum = first.album.normalized(QString::NormalizationForm_C);
    }
    std::vector<int> order(groups.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    const auto before = [&groups, byAlbum](int a, int b) {
        const Group &x = groups[size_t(a)];
        const Group &y = groups[size_t(b)];
        int c = byAlbum ? compareCodePoints(x.sortAlbum, y.sortAlbum) : compareArtists(x.sortArtist, y.sortArtist);
        if (c == 0)
            c = byAlbum ? compareArtists(x.sortArtist, y.sortArtist) : compareCodePoints(x.sortAlbum, y.sortAlbum);
        return c != 0 ? c < 0 : a < b;
    };
    const size_t wanted = std::min(order.size(), size_t(std::max(count, 0)));
    std::partial_sort(order.begin(), order.begin() + qsizetype(wanted), order.end(), before);
    order.resize(wanted);

    std::vector<Album> albums(wanted);
    std::vector<int> placeOf(groups.size(), -1);
    for (size_t place = 0; place < wanted; ++place) {
        const Group &group = groups[size_t(order[place])];
        const Track &first = *group.first;
        Album &album = albums[place];
        album.artist = first.albumArtist.isEmpty() ? first.artist : first.albumArtist;
        album.album = first.album;
        album.key = album.artist + QStringLiteral("::") + album.album;
        album.year = first.year;
        album.cover = tracks[group.coverSlot].id;
        placeOf[size_t(order[place])] = int(place);
    }
    slot = 0;
    for (const Track &track : tracks) {
        if (const int place = placeOf[size_t(groupOfSlot[size_t(slot)])]; place >= 0)
            albums[size_t(place)].tracks.append(track.id);
        ++slot;
    }
    return albums;
}

} // namespace zelto
