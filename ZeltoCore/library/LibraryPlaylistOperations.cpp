/*
 * Edits playlists and smart playlists held in record lists, then calls changed for that
 * collection. Edits to an existing playlist stamp dateModified with currentDate. Unknown ids and
 * out-of-range positions make edits return without touching anything. Exports go through
 * PlaylistExporter; a smart playlist is exported as a plain playlist of the tracks its rules match
 * at that moment. pruneDanglingPlaylistEntries removes entries whose track is no longer in the
 * library.
 */
#include "Clock.h"
#include "library/Library.h"
#include "records/LibraryLog.h"
#include "playlists/PlaylistExporter.h"
#include "playlists/SmartRuleEngine.h"

#include <QSet>

#include <algorithm>

namespace zelto {

namespace {

} // namespace

// The new playlist has a fresh id, no tracks, and equal created and modified dates; the returned
// copy is the one appended.
Playlist Library::createPlaylist(const QString &name)
{
    const Date now = currentDate();
    Playlist playlist{newUuid(), name, {}, now, now};
    m_playlistRecords.append(playlist);
    changed(Collection::playlists);
    return playlist;
}

// changed is called even when no playlist had the id.
void Library::deletePlaylist(const QUuid &id)
{
    m_playlistRecords.remove({id});
    changed(Collection::playlists);
}

// Replaces the whole record by id, so the caller's name, entries and dateCreated are taken as
// given, but dateModified is always overwritten.
void Library::updatePlaylist(const Playlist &playlist)
{
    if (!findPlaylist(playlist.id))
        return;
    Playlist stored = playlist;
    stored.dateModified = currentDate();
    m_playlistRecords.replace(std::move(stored));
    changed(Collection::playlists);
}

void Library::addTrack(const QUuid &trackID, const QUuid &toPlaylist)
{
    const Playlist *playlist = findPlaylist(toPlaylist);
    // A track already in the playlist is not added again, and dateModified stays as it was.
    if (!playlist || playlist->trackIDs.contains(trackID))
        return;
    m_playlistRecords.modify(toPlaylist, [&](Playlist &p) {
        p.trackIDs.append(trackID);
        p.dateModified = currentDate();
    });
    changed(Collection::playlists);
}

void Library::removePlaylistEntry(qsizetype position, const QUuid &fromPlaylist)
{
    const Playlist *playlist = findPlaylist(fromPlaylist);
    if (!playlist || position < 0 || position >= playlist->trackIDs.size())
        return;
    m_playlistRecords.modify(fromPlaylist, [&](Playlist &p) {
        p.trackIDs.removeAt(position);
        p.dateModified = currentDate();
    });
    changed(Collection::playlists);
}

// toOffset is an index into the list before the move: the moved entries land before the entry that
// stood there, or at the end when it is past the end. Example: [A,B,C,D,E], fromOffsets [1,3],
// toOffset 4 gives moving [B,D], remaining [A,C,E], below 2, insertAt min(4-2,3) = 2, so the
// result is [A,C,B,D,E].
void Library::moveTracks(const QUuid &inPlaylist, const QList<qsizetype> &fromOffsets, qsizetype toOffset)
{
    const Playlist *playlist = findPlaylist(inPlaylist);
    if (!playlist)
        return;
    const QList<QUuid> &entries = playlist->trackIDs;

    // Sorting and removing duplicates keeps the moved entries in their original order and moves a
    // repeated offset only once.
    QList<qsizetype> positions = fromOffsets;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    // A stale row index from a screen must not crash or move the wrong
    // entries: such a request changes nothing.
    if (toOffset < 0 || (!positions.isEmpty() && (positions.first() < 0 || positions.last() >= entries.size()))) {
        qCWarning(lcLibrary) << "playlist move ignored: positions out of range";
        return;
    }

    QList<QUuid> moving;
    moving.reserve(positions.size());
    QList<QUuid> remaining;
    remaining.reserve(entries.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (next < positions.size() && positions[next] == i) {
            moving.append(entries[i]);
            ++next;
        } else {
            remaining.append(entries[i]);
        }
    }
    // below counts the moved entries that stood before toOffset. Subtracting it turns the original
    // index into an index in remaining.
    const qsizetype below = std::lower_bound(positions.begin(), positions.end(), toOffset) - positions.begin();
    const qsizetype insertAt = std::min(toOffset - below, remaining.size());
    // Placeholders are inserted first and then overwritten, so the whole block goes in with one
    // insert.
    remaining.insert(insertAt, moving.size(), QUuid());
    std::copy(moving.begin(), moving.end(), remaining.begin() + insertAt);

    // An empty fromOffsets still rewrites the list unchanged and stamps dateModified.
    m_playlistRecords.modify(inPlaylist, [&](Playlist &p) {
        p.trackIDs = std::move(remaining);
        p.dateModified = currentDate();
    });
    changed(Collection::playlists);
}

void Library::exportPlaylist(const QUuid &id, const QUrl &to, bool relativePaths) const
{
    const Playlist *playlist = findPlaylist(id);
    if (!playlist)
        return;
    PlaylistExporter::write(*playlist, m_tracks, to, relativePaths);
}

void Library::pruneDanglingPlaylistEntries()
{
    // With the track store unreadable the library looks empty, and pruning
    // would empty every playlist.
    if (storeFailedToLoad(Store::library)) {
        qCWarning(lcLibrary) << "playlist pruning skipped: the track store failed to load";
        return;
    }
    QSet<QUuid> known;
    known.reserve(m_tracks.size());
    for (const Track &t : m_tracks)
        known.insert(t.id);

    // Works on a copy and publishes it through setPlaylists only when something was removed. Every
    // pruned playlist gets the same timestamp.
    QList<Playlist> playlists = m_playlists;
    bool pruned = false;
    const Date now = currentDate();
    for (Playlist &p : playlists) {
        if (p.trackIDs.removeIf([&known](const QUuid &id) { return !known.contains(id); }) > 0) {
            p.dateModified = now;
            pruned = true;
        }
    }
    if (pruned)
        setPlaylists(std::move(playlists));
}

SmartPlaylist Library::createSmartPlaylist(const QString &name)
{
    const Date now = currentDate();
    SmartPlaylist smartPlaylist;
    smartPlaylist.id = newUuid();
    smartPlaylist.name = name;
    smartPlaylist.dateCreated = now;
    smartPlaylist.dateModified = now;
    // Creation goes through addSmartPlaylist, so both share one path to the records and the
    // publication.
    return addSmartPlaylist(smartPlaylist);
}

// Keeps the id and dates it is given, unlike createSmartPlaylist, which makes them.
SmartPlaylist Library::addSmartPlaylist(const SmartPlaylist &smartPlaylist)
{
    m_smartPlaylistRecords.append(smartPlaylist);
    changed(Collection::smartPlaylists);
    return smartPlaylist;
}

void Library::deleteSmartPlaylist(const QUuid &id)
{
    m_smartPlaylistRecords.remove({id});
    changed(Collection::smartPlaylists);
}

void Library::updateSmartPlaylist(const SmartPlaylist &smartPlaylist)
{
    if (!findSmartPlaylist(smartPlaylist.id))
        return;
    SmartPlaylist stored = smartPlaylist;
    stored.dateModified = currentDate();
    m_smartPlaylistRecords.replace(std::move(stored));
    changed(Collection::smartPlaylists);
}

QList<Track> Library::tracks(const SmartPlaylist &smartPlaylist) const
{
    return SmartRuleEngine::tracks(smartPlaylist, m_tracks);
}

void Library::exportSmartPlaylist(const QUuid &id, const QUrl &to, bool relativePaths) const
{
    const SmartPlaylist *found = findSmartPlaylist(id);
    if (!found)
        return;
    const SmartPlaylist &smart = *found;
    // The exported playlist takes the smart playlist's id, name and dates. Its entries follow the
    // order SmartRuleEngine returns.
    Playlist playlist{smart.id, smart.name, {}, smart.dateCreated, smart.dateModified};
    const QList<Track> matching = SmartRuleEngine::tracks(smart, m_tracks);
    playlist.trackIDs.reserve(matching.size());
    for (const Track &t : matching)
        playlist.trackIDs.append(t.id);
    PlaylistExporter::write(playlist, m_tracks, to, relativePaths);
}

} // namespace zelto
