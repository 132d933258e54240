#include "Clock.h"
#include "library/Library.h"
#include "library/LibraryLog.h"
#include "playlists/PlaylistExporter.h"
#include "playlists/SmartRuleEngine.h"

#include <QSet>

#include <algorithm>

namespace zelto {

namespace {

template<typename Record>
qsizetype indexOfId(const QList<Record> &records, const QUuid &id)
{
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records[i].id == id)
            return i;
    }
    return -1;
}

} // namespace

Playlist Library::createPlaylist(const QString &name)
{
    const Date now = currentDate();
    Playlist playlist{newUuid(), name, {}, now, now};
    QList<Playlist> playlists = m_playlists;
    playlists.append(playlist);
    setPlaylists(std::move(playlists));
    return playlist;
}

void Library::deletePlaylist(const QUuid &id)
{
    QList<Playlist> playlists = m_playlists;
    playlists.removeIf([&id](const Playlist &p) { return p.id == id; });
    setPlaylists(std::move(playlists));
}

void Library::updatePlaylist(const Playlist &playlist)
{
    const qsizetype index = indexOfId(m_playlists, playlist.id);
    if (index < 0)
        return;
    QList<Playlist> playlists = m_playlists;
    playlists[index] = playlist;
    playlists[index].dateModified = currentDate();
    setPlaylists(std::move(playlists));
}

void Library::addTrack(const QUuid &trackID, const QUuid &toPlaylist)
{
    const qsizetype index = indexOfId(m_playlists, toPlaylist);
    if (index < 0 || m_playlists[index].trackIDs.contains(trackID))
        return;
    QList<Playlist> playlists = m_playlists;
    playlists[index].trackIDs.append(trackID);
    playlists[index].dateModified = currentDate();
    setPlaylists(std::move(playlists));
}

void Library::removeTrack(qsizetype position, const QUuid &fromPlaylist)
{
    const qsizetype index = indexOfId(m_playlists, fromPlaylist);
    if (index < 0 || position < 0 || position >= m_playlists[index].trackIDs.size())
        return;
    QList<Playlist> playlists = m_playlists;
    playlists[index].trackIDs.removeAt(position);
    playlists[index].dateModified = currentDate();
    setPlaylists(std::move(playlists));
}

void Library::moveTracks(const QUuid &inPlaylist, const QList<qsizetype> &fromOffsets, qsizetype toOffset)
{
    const qsizetype index = indexOfId(m_playlists, inPlaylist);
    if (index < 0)
        return;
    const QList<QUuid> &entries = m_playlists[index].trackIDs;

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
    const qsizetype below = std::lower_bound(positions.begin(), positions.end(), toOffset) - positions.begin();
    const qsizetype insertAt = std::min(toOffset - below, remaining.size());
    remaining.insert(insertAt, moving.size(), QUuid());
    std::copy(moving.begin(), moving.end(), remaining.begin() + insertAt);

    QList<Playlist> playlists = m_playlists;
    playlists[index].trackIDs = std::move(remaining);
    playlists[index].dateModified = currentDate();
    setPlaylists(std::move(playlists));
}

void Library::exportPlaylist(const QUuid &id, const QUrl &to, bool relativePaths) const
{
    const qsizetype index = indexOfId(m_playlists, id);
    if (index < 0)
        return;
    PlaylistExporter::write(m_playlists[index], m_tracks, to, relativePaths);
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

    QList<Playlist> playlists = m_playlists;
    bool changed = false;
    const Date now = currentDate();
    for (Playlist &p : playlists) {
        if (p.trackIDs.removeIf([&known](const QUuid &id) { return !known.contains(id); }) > 0) {
            p.dateModified = now;
            changed = true;
        }
    }
    if (changed)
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
    return addSmartPlaylist(smartPlaylist);
}

SmartPlaylist Library::addSmartPlaylist(const SmartPlaylist &smartPlaylist)
{
    QList<SmartPlaylist> smartPlaylists = m_smartPlaylists;
    smartPlaylists.append(smartPlaylist);
    setSmartPlaylists(std::move(smartPlaylists));
    return smartPlaylist;
}

void Library::deleteSmartPlaylist(const QUuid &id)
{
    QList<SmartPlaylist> smartPlaylists = m_smartPlaylists;
    smartPlaylists.removeIf([&id](const SmartPlaylist &p) { return p.id == id; });
    setSmartPlaylists(std::move(smartPlaylists));
}

void Library::updateSmartPlaylist(const SmartPlaylist &smartPlaylist)
{
    const qsizetype index = indexOfId(m_smartPlaylists, smartPlaylist.id);
    if (index < 0)
        return;
    QList<SmartPlaylist> smartPlaylists = m_smartPlaylists;
    smartPlaylists[index] = smartPlaylist;
    smartPlaylists[index].dateModified = currentDate();
    setSmartPlaylists(std::move(smartPlaylists));
}

QList<Track> Library::tracks(const SmartPlaylist &smartPlaylist) const
{
    return SmartRuleEngine::tracks(smartPlaylist, m_tracks);
}

void Library::exportSmartPlaylist(const QUuid &id, const QUrl &to, bool relativePaths) const
{
    const qsizetype index = indexOfId(m_smartPlaylists, id);
    if (index < 0)
        return;
    const SmartPlaylist &smart = m_smartPlaylists[index];
    Playlist playlist{smart.id, smart.name, {}, smart.dateCreated, smart.dateModified};
    const QList<Track> matching = SmartRuleEngine::tracks(smart, m_tracks);
    playlist.trackIDs.reserve(matching.size());
    for (const Track &t : matching)
        playlist.trackIDs.append(t.id);
    PlaylistExporter::write(playlist, m_tracks, to, relativePaths);
}

} // namespace zelto
