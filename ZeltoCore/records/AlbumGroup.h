#pragma once

#include "records/Track.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace zelto {

// The tracks shown as one album: grouped by album artist (else artist) and
// album title, exactly as written.
struct AlbumGroup
{
    QString artist;
    QString album;
    std::optional<qint64> year;
    std::optional<QByteArray> artworkData;
    QList<Track> tracks;

    [[nodiscard]] QString id() const { return artist + QStringLiteral("::") + album; }
    bool operator==(const AlbumGroup &) const = default;
};

enum class AlbumSortOption { artist, album };

[[nodiscard]] QString toString(AlbumSortOption option);  // "Artist", "Album"

// Groups in library order, each group's tracks by (disc, track) with absent
// numbers as 0; the groups come sorted by the artist order.
[[nodiscard]] QList<AlbumGroup> groupAlbums(const QList<Track> &tracks);
// Stable sort by artist then album, or album then artist (code-point order).
void sortAlbumGroups(QList<AlbumGroup> &groups, AlbumSortOption option);

} // namespace zelto
