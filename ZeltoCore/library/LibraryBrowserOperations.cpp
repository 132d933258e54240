#include "library/Library.h"

#include "Clock.h"

#include <QSet>

namespace zelto {

qsizetype Library::addTracksToPlaylist(const QList<QUuid> &trackIDs, const QUuid &toPlaylist)
{
    const Playlist *playlist = findPlaylist(toPlaylist);
    if (!playlist)
        return 0;
    QSet<QUuid> held(playlist->trackIDs.cbegin(), playlist->trackIDs.cend());
    QList<QUuid> adding;
    for (const QUuid &id : trackIDs) {
        if (!held.contains(id)) {
            held.insert(id);
            adding.append(id);
        }
    }
    if (adding.isEmpty())
        return 0;
    m_playlistRecords.modify(toPlaylist, [&](Playlist &p) {
        p.trackIDs.append(adding);
        p.dateModified = currentDate();
    });
    changed(Collection::playlists);
    return adding.size();
}

} // namespace zelto
