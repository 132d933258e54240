/*
 * Adds tracks to a playlist without repeating entries, and retries when the playlist changed
 * between reading its entries and appending.
 */
#include "library/Library.h"

#include "Clock.h"

#include <QSet>

namespace zelto {

// Keeps trackIDs order and drops ids already held as well as repeats. For example, held [A] and
// trackIDs [B, A, B] give [B].
QList<QUuid> Library::idsNotHeld(const QList<QUuid> &held, const QList<QUuid> &trackIDs)
{
    QSet<QUuid> seen;
    seen.reserve(held.size() + trackIDs.size());
    for (const QUuid &id : held)
        seen.insert(id);
    QList<QUuid> adding;
    for (const QUuid &id : trackIDs) {
        const qsizetype before = seen.size();
        seen.insert(id);
        if (seen.size() != before)
            adding.append(id);
    }
    return adding;
}

qsizetype Library::addTracksToPlaylist(const QList<QUuid> &trackIDs, const QUuid &toPlaylist)
{
    const Playlist *playlist = findPlaylist(toPlaylist);
    if (!playlist)
        return 0;
    // The playlist's current list is passed as held, so the overload can see whether it changed.
    return addTracksToPlaylist(idsNotHeld(playlist->trackIDs, trackIDs), toPlaylist, playlist->trackIDs);
}

qsizetype Library::addTracksToPlaylist(const QList<QUuid> &adding, const QUuid &toPlaylist, const QList<QUuid> &held)
{
    const Playlist *playlist = findPlaylist(toPlaylist);
    if (!playlist)
        return 0;
    // Another list of entries (the playlist changed meanwhile): told apart again.
    if (!playlist->trackIDs.isSharedWith(held))
        return addTracksToPlaylist(adding, toPlaylist);
    if (adding.isEmpty())
        return 0;
    // dateModified changes only when something is added.
    m_playlistRecords.modify(toPlaylist, [&](Playlist &p) {
        p.trackIDs.append(adding);
        p.dateModified = currentDate();
    });
    changed(Collection::playlists);
    return adding.size();
}

} // namespace zelto
