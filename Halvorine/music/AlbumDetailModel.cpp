/*
 * Exposes one album as a flat list model whose rows are its tracks, with header texts, a cover
 * address, a highlighted row and the library's playlists as properties. The album is bound once,
 * either through the test constructor or through the first setWindowState, which binds the
 * window's selected album and then follows detailChanged so that a regrouped copy of the same
 * album replaces the rows. bind connects the library: trackRowsChanged goes to tracksChanged,
 * which drops removed rows and refreshes edited ones in place. The artwork cache signals raise a
 * cover revision, so the cover address changes and the picture is read again. Clicks and the
 * playlist calls forward to the window or the library.
 */
#include "music/AlbumDetailModel.h"

#include "library/Library.h"
#include "music/TrackEditorController.h"
#include "music/TrackEditorTagModel.h"
#include "shell/ArtworkImageProvider.h"
#include "shell/Formatters.h"
#include "shell/WindowState.h"
#include "tags/ArtworkCache.h"

#include <QPointer>

namespace zelto {

AlbumDetailModel::AlbumDetailModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

AlbumDetailModel::AlbumDetailModel(Library *library, AlbumGroup group, QObject *parent)
    : AlbumDetailModel(parent)
{
    bind(library, std::move(group));
}

// Only the first non-null window binds: once a group is bound, by an earlier call or by the test
// constructor, later calls do nothing.
void AlbumDetailModel::setWindowState(WindowState *windowState)
{
    // Bound once: another album gets another model.
    if (m_windowState || m_group || !windowState)
        return;
    m_windowState = windowState;
    // With no selected album nothing is bound and hasAlbum stays false; albumChanged still fires
    // because it is also the windowState property's notify signal.
    if (windowState->selectedAlbum())
        bind(windowState->library(), *windowState->selectedAlbum());
    else
        Q_EMIT albumChanged();
    // The same album chosen again, or regrouped, keeps this view; its rows
    // follow the group as it is now.
    connect(windowState, &WindowState::detailChanged, this, &AlbumDetailModel::followSelectedAlbum);
}

void AlbumDetailModel::followSelectedAlbum()
{
    // Before a bind there is no group to follow, so nothing is done.
    if (!m_windowState || !m_group)
        return;
    const std::optional<AlbumGroup> &now = m_windowState->selectedAlbum();
    // Only the same album id counts, and only when its tracks or year differ, so repeated
    // detailChanged signals for unchanged content cost no reset.
    if (!now || now->id() != m_group->id() || (now->tracks == m_tracks && now->year == m_group->year))
        return;
    // The highlight is kept by track id across the reset: if the highlighted track X was at row 3
    // and is now at row 1, row 1 is highlighted; if X is gone, the row becomes -1.
    const QUuid highlighted = m_highlightedRow >= 0 ? m_tracks[m_highlightedRow].id : QUuid();
    beginResetModel();
    m_tracks = now->tracks;
    m_group = *now;
    endResetModel();
    int row = -1;
    for (int i = 0; i < m_tracks.size() && !highlighted.isNull(); ++i) {
        if (m_tracks[i].id == highlighted) {
            row = i;
            break;
        }
    }
    setHighlightedRow(row);
    // The cover is the first track in the group's order; the revision is raised only when that
    // track's id changes.
    const QUuid cover = m_tracks.isEmpty() ? QUuid() : m_tracks.constFirst().id;
    Q_EMIT albumChanged();
    if (cover != m_coverTrack) {
        m_coverTrack = cover;
        bumpCover();
    }
}

// setWindowState refuses once a group is set, so bind runs at most once per model and its
// connections are made only once.
void AlbumDetailModel::bind(Library *library, AlbumGroup group)
{
    beginResetModel();
    m_library = library;
    m_tracks = group.tracks;
    m_group = std::move(group);
    endResetModel();
    // A null id when there are no tracks makes coverSource empty.
    m_coverTrack = m_tracks.isEmpty() ? QUuid() : m_tracks.constFirst().id;
    if (library) {
        connect(library, &Library::trackRowsChanged, this, &AlbumDetailModel::tracksChanged);
        connect(library, &Library::playlistsChanged, this, &AlbumDetailModel::playlistsChanged);
        connect(&library->artworkCache(), &ArtworkCache::artworkChanged, this, [this](const QUuid &trackID) {
            // Picture changes of any other track leave the cover as it is.
            if (trackID == m_coverTrack)
                bumpCover();
        });
        connect(&library->artworkCache(), &ArtworkCache::allArtworkChanged, this, [this] { bumpCover(); });
    }
    // All three are emitted so that the header, the playlist menu and the cover are read afresh
    // after binding.
    Q_EMIT albumChanged();
    Q_EMIT playlistsChanged();
    Q_EMIT coverChanged();
}

int AlbumDetailModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so an index with a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_tracks.size());
}

QVariant AlbumDetailModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes, rows out of range and indexes that have a parent.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Track &track = m_tracks[index.row()];
    switch (role) {
    case TrackIDRole:
        // Upper case without braces, the same form AlbumGroupModel gives for its track ids.
        return track.id.toString(QUuid::WithoutBraces).toUpper();
    case NumberRole:
        return TrackEditorController::numberText(track.trackNumber);
    case TitleRole:
        return track.title;
    case DurationRole:
        return formatDuration(track.duration);
    case FormatRole:
        return toString(track.format).toUpper();
    default:
        return {};
    }
}

QHash<int, QByteArray> AlbumDetailModel::roleNames() const
{
    return {{TrackIDRole, "trackID"},
            {NumberRole, "numberText"},
            {TitleRole, "title"},
            {DurationRole, "durationText"},
            {FormatRole, "formatText"}};
}

QString AlbumDetailModel::albumTitle() const
{
    if (!m_group)
        return {};
    // An empty album text shows a placeholder.
    return m_group->album.isEmpty() ? QStringLiteral("Unknown Album") : m_group->album;
}

QString AlbumDetailModel::artistName() const
{
    if (!m_group)
        return {};
    return m_group->artist.isEmpty() ? QStringLiteral("Unknown Artist") : m_group->artist;
}

QString AlbumDetailModel::yearText() const
{
    return m_group ? TrackEditorController::numberText(m_group->year) : QString();
}

QStringList AlbumDetailModel::playlistNames() const
{
    QStringList names;
    if (m_library) {
        // playlistNames and playlistIDs walk the same list in the same order, so entry i of one
        // pairs with entry i of the other.
        for (const Playlist &playlist : m_library->playlists())
            names.append(playlist.name);
    }
    return names;
}

QStringList AlbumDetailModel::playlistIDs() const
{
    QStringList ids;
    if (m_library) {
        for (const Playlist &playlist : m_library->playlists())
            ids.append(playlist.id.toString(QUuid::WithoutBraces));
    }
    return ids;
}

void AlbumDetailModel::setHighlightedRow(int row)
{
    // Emits only on a real change.
    if (row == m_highlightedRow)
        return;
    m_highlightedRow = row;
    Q_EMIT highlightedRowChanged();
}

void AlbumDetailModel::click(int row, int clickCount)
{
    // Rows out of range are ignored; without a window, a double click only highlights the row.
    if (row < 0 || row >= m_tracks.size())
        return;
    if (clickCount >= 2 && m_windowState)
        m_windowState->setSelectedTrack(m_tracks[row]);
    else
        setHighlightedRow(row);
}

void AlbumDetailModel::addToPlaylist(int row, const QString &playlistID)
{
    if (row < 0 || row >= m_tracks.size() || !m_library)
        return;
    // The id string is parsed back with QUuid; playlistIDs hands it out without braces.
    m_library->addTrack(m_tracks[row].id, QUuid(playlistID));
}

void AlbumDetailModel::addToNewPlaylist(int row, const QString &name)
{
    if (row < 0 || row >= m_tracks.size() || !m_library)
        return;
    const QString trimmed = TrackEditorTagModel::trimmedKey(name);
    // Returns before the library is touched, so a blank name creates no playlist.
    if (trimmed.isEmpty())
        return;
    const QUuid trackID = m_tracks[row].id;
    const Playlist created = m_library->createPlaylist(trimmed);
    m_library->addTrack(trackID, created.id);
}

void AlbumDetailModel::tracksChanged(const RecordChanges &changes)
{
    if (!m_library)
        return;
    // Sets make each lookup in the loop cheap.
    const QSet<QUuid> removed(changes.removed.cbegin(), changes.removed.cend());
    const QSet<QUuid> changed(changes.changed.cbegin(), changes.changed.cend());
    // The provider reads the picture in memory first: a new one there, or the
    // track gone, is a new cover.
    if (removed.contains(m_coverTrack))
        bumpCover();
    // Walking from the end means removing a row never shifts the rows still to be visited. A
    // highlight above the removed row moves up one: with the highlight at 5, removing row 2 gives
    // 4, and removing row 5 gives -1.
    for (int row = int(m_tracks.size()) - 1; row >= 0; --row) {
        const QUuid id = m_tracks[row].id;
        if (removed.contains(id)) {
            beginRemoveRows({}, row, row);
            m_tracks.removeAt(row);
            endRemoveRows();
            if (m_highlightedRow == row)
                setHighlightedRow(-1);
            else if (m_highlightedRow > row)
                setHighlightedRow(m_highlightedRow - 1);
        } else if (changed.contains(id)) {
            // A changed track the library no longer finds keeps its old row contents.
            if (const Track *now = m_library->findTrack(id)) {
                // The cover is raised only when the cover track's own picture bytes differ.
                if (id == m_coverTrack && now->artworkData != m_tracks[row].artworkData)
                    bumpCover();
                m_tracks[row] = *now;
                Q_EMIT dataChanged(index(row), index(row));
            }
        }
    }
}

QString AlbumDetailModel::coverSource() const
{
    // The revision goes into the address, so each bumpCover gives QML a new source string.
    return m_coverTrack.isNull() ? QString() : artworkSource(m_coverTrack, m_coverRevision);
}

void AlbumDetailModel::bumpCover()
{
    ++m_coverRevision;
    Q_EMIT coverChanged();
}

} // namespace zelto
