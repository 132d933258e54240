#include "playlists/PlaylistDetailController.h"

#include "library/Library.h"
#include "playlists/PlaylistScreenSupport.h"
#include "shell/Formatters.h"

namespace zelto {

PlaylistDetailController::PlaylistDetailController(QObject *parent) : PlaylistTrackListController(parent) { }

void PlaylistDetailController::connectLibrary()
{
    if (m_library) {
        connect(m_library, &Library::playlistRowsChanged, this, &PlaylistDetailController::playlistsChanged);
        connect(m_library, &Library::trackRowsChanged, this, [this](const RecordChanges &changes) {
            // Added or removed tracks change which entries resolve; an edit
            // changes the texts and maybe the total.
            refresh();
            m_rows.tracksChanged(changes);
        });
    }
    refresh();
}

QString PlaylistDetailController::playlistIDText() const
{
    return m_playlistID.isNull() ? QString() : m_playlistID.toString(QUuid::WithoutBraces).toUpper();
}

void PlaylistDetailController::setPlaylistID(const QString &id)
{
    const QUuid uuid(id);
    if (uuid == m_playlistID)
        return;
    m_playlistID = uuid;
    refresh();
}

void PlaylistDetailController::playlistsChanged(const RecordChanges &changes)
{
    if (changes.reordered || changes.changed.contains(m_playlistID) || changes.added.contains(m_playlistID)
        || changes.removed.contains(m_playlistID))
        refresh();
}

void PlaylistDetailController::refresh()
{
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    std::vector<PlaylistTrackListModel::Entry> entries;
    double duration = 0;
    if (playlist) {
        entries.reserve(size_t(playlist->trackIDs.size()));
        for (qsizetype position = 0; position < playlist->trackIDs.size(); ++position) {
            const QUuid &id = playlist->trackIDs[position];
            if (const Track *track = m_library->findTrack(id)) {
                entries.push_back({id, position});
                duration += track->duration;
            }
        }
    }
    m_duration = duration;
    m_rows.setEntries(entries);
    Q_EMIT recordChanged();
}

QString PlaylistDetailController::name() const
{
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    return playlist ? playlist->name : QString();
}

QString PlaylistDetailController::summary() const
{
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    return trackSummaryText(playlist ? playlist->trackIDs.size() : 0, m_duration);
}

bool PlaylistDetailController::isEmpty() const
{
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    return !playlist || playlist->trackIDs.isEmpty();
}

void PlaylistDetailController::rename(const QString &name)
{
    const QString trimmed = trimSpacesAndTabs(name);
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    if (trimmed.isEmpty() || !playlist)
        return;
    Playlist renamed = *playlist;
    renamed.name = trimmed;
    m_library->updatePlaylist(renamed);
}

void PlaylistDetailController::removeRow(int row)
{
    const auto &entries = m_rows.entries();
    if (!m_library || row < 0 || row >= int(entries.size()))
        return;
    m_library->removePlaylistEntry(entries[size_t(row)].storedPosition, m_playlistID);
}

void PlaylistDetailController::moveRows(const QList<int> &rows, int toRow)
{
    const auto &entries = m_rows.entries();
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    if (!playlist || rows.isEmpty() || toRow < 0 || toRow > int(entries.size()))
        return;
    QList<qsizetype> from;
    from.reserve(rows.size());
    for (int row : rows) {
        if (row < 0 || row >= int(entries.size()))
            return;
        from.append(entries[size_t(row)].storedPosition);
    }
    const qsizetype to = toRow == int(entries.size()) ? playlist->trackIDs.size() : entries[size_t(toRow)].storedPosition;
    m_library->moveTracks(m_playlistID, from, to);
}

void PlaylistDetailController::writeExport(const QUrl &url) const
{
    m_library->exportPlaylist(m_playlistID, url, true);
}

} // namespace zelto
