/*
 * Groups tracks into albums by artist and album text, then orders them. A hash from each key to
 * its group's index keeps the groups in first-seen order until the closing artist-first sort. Each
 * group's tracks are sorted by disc, then by track number.
 */
#include "records/AlbumGroup.h"

#include "TextOrder.h"

#include <QHash>

#include <algorithm>

namespace zelto {

QString toString(AlbumSortOption option)
{
    return option == AlbumSortOption::album ? QStringLiteral("Album") : QStringLiteral("Artist");
}

QList<AlbumGroup> groupAlbums(const QList<Track> &tracks)
{
    QList<AlbumGroup> groups;
    QHash<QString, qsizetype> indexByKey;
    for (const Track &track : tracks) {
        const QString &artistKey = track.albumArtist.isEmpty() ? track.artist : track.albumArtist;
        const QString key = artistKey + QStringLiteral("::") + track.album;
        auto found = indexByKey.constFind(key);
        if (found == indexByKey.constEnd()) {
            // The index is stored before the append, so it names the group appended next.
            found = indexByKey.insert(key, groups.size());
            groups.append(AlbumGroup{artistKey, track.album, track.year, track.artworkData, {}});
        }
        AlbumGroup &group = groups[*found];
        group.tracks.append(track);
        // Year and artwork come from the group's first track; a later track's artwork fills in
        // only when that first track had none.
        if (!group.artworkData)
            group.artworkData = track.artworkData;
    }
    for (AlbumGroup &group : groups) {
        // The sort is stable, so tracks with equal numbers keep library order. A track with no
        // disc sorts as disc 0, before disc 1.
        std::stable_sort(group.tracks.begin(), group.tracks.end(), [](const Track &a, const Track &b) {
            const auto discA = a.discNumber.value_or(0);
            const auto discB = b.discNumber.value_or(0);
            if (discA != discB)
                return discA < discB;
            return a.trackNumber.value_or(0) < b.trackNumber.value_or(0);
        });
    }
    sortAlbumGroups(groups, AlbumSortOption::artist);
    return groups;
}

void sortAlbumGroups(QList<AlbumGroup> &groups, AlbumSortOption option)
{
    const bool byAlbum = option == AlbumSortOption::album;
    std::stable_sort(groups.begin(), groups.end(), [byAlbum](const AlbumGroup &a, const AlbumGroup &b) {
        const int artists = compareArtists(a.artist, b.artist);
        const int albums = compareAlbums(a.album, b.album);
        // Sorting by album, two groups with the same album fall back to the artist comparison;
        // sorting by artist works the other way round.
        return (byAlbum ? (albums != 0 ? albums : artists) : (artists != 0 ? artists : albums)) < 0;
    });
}

} // namespace zelto
