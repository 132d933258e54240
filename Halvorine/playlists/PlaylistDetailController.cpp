/*
 * Keeps one playlist's rows in step with the library, along with the total duration of the entries
 * whose tracks the library holds and the stored ids the rows were built from. Every change goes
 * through refresh, which picks one of three paths. A short playlist is looked up at once on this
 * thread. A change to a long playlist's stored entries is tried by difference at the ends both
 * lists share. Anything else is resolved whole on the pool from a snapshot of the tracks. Each
 * path bumps m_generation, so a pool result that lands after a newer refresh is dropped, and
 * m_resolving marks a lookup in flight. Row actions check each row against the stored entries
 * before asking the library to change anything.
 */
#include "playlists/PlaylistDetailController.h"

#include "Concurrency.h"
#include "library/Library.h"
#include "playlists/PlaylistScreenSupport.h"
#include "records/RecordChanges.h"
#include "shell/Formatters.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace zelto {

namespace {

// Up to this many entries are looked up on the window's thread.
constexpr qsizetype kLookUpHere = 4096;

// Rounds to whole microseconds, so 2.5 s gives 2500000; an infinite or NaN duration counts as
// zero.
qint64 microseconds(double seconds)
{
    return std::isfinite(seconds) ? std::llround(seconds * 1e6) : 0;
}

// Moved from the pool, never copied: a continuation copies a result it can
// copy, on the window's thread.
struct Resolution
{
    Resolution() = default;
    Resolution(Resolution &&) = default;
    Resolution &operator=(Resolution &&) = default;
    std::vector<PlaylistTrackListModel::Entry> entries;
    qint64 durationUs = 0;
    std::vector<int> redraw;  // rows whose track was edited
};

// The entries whose track the library holds, from a snapshot (any thread).
Resolution resolve(const QList<QUuid> &ids, const RecordList<Track> &tracks, const QSet<QUuid> &edited)
{
    // The ids go into a set first so the single walk over every track tests membership in constant
    // time.
    QSet<QUuid> wanted;
    wanted.reserve(ids.size());
    for (const QUuid &id : ids)
        wanted.insert(id);
    QHash<QUuid, qint64> duration;
    duration.reserve(wanted.size());
    for (const Track &track : tracks) {
        // Only the first record seen with an id sets its duration, so a track id that appears
        // twice in the snapshot still counts once per entry.
        if (wanted.contains(track.id) && !duration.contains(track.id))
            duration.insert(track.id, microseconds(track.duration));
    }
    Resolution resolution;
    resolution.entries.reserve(size_t(ids.size()));
    // Walking in stored order keeps entries sorted by stored position, which refreshByDifference's
    // binary search needs. For ids [A, X, B] with X missing, this gives entries (A,0) and (B,2)
    // and a duration of A plus B.
    for (qsizetype position = 0; position < ids.size(); ++position) {
        const auto found = duration.constFind(ids[position]);
        if (found == duration.cend())
            continue;
        // redraw holds the index within entries, which is the row number, not the stored position:
        // in the example above an edited B gives row 1.
        if (!edited.isEmpty() && edited.contains(ids[position]))
            resolution.redraw.push_back(int(resolution.entries.size()));
        resolution.entries.push_back({ids[position], position});
        resolution.durationUs += *found;
    }
    return resolution;
}

} // namespace

PlaylistDetailController::PlaylistDetailController(QObject *parent) : PlaylistTrackListController(parent) { }

void PlaylistDetailController::connectLibrary()
{
    // refresh runs even without a library, so the rows empty and recordChanged still fires.
    if (m_library) {
        connect(m_library, &Library::playlistRowsChanged, this, &PlaylistDetailController::playlistsChanged);
        connect(m_library, &Library::trackRowsChanged, this, &PlaylistDetailController::tracksChanged);
    }
    refresh();
}

QString PlaylistDetailController::playlistIDText() const
{
    return m_playlistID.isNull() ? QString() : m_playlistID.toString(QUuid::WithoutBraces).toUpper();
}

void PlaylistDetailController::setPlaylistID(const QString &id)
{
    // A string that does not parse gives a null QUuid, which finds no playlist, so the rows clear.
    const QUuid uuid(id);
    if (uuid == m_playlistID)
        return;
    m_playlistID = uuid;
    refresh();
}

void PlaylistDetailController::playlistsChanged(const RecordChanges &changes)
{
    // Only changes naming this playlist, or any reorder, refresh it, and they are marked
    // entries-only so a long playlist may be updated by difference.
    if (changes.reordered || changes.changed.contains(m_playlistID) || changes.added.contains(m_playlistID)
        || changes.removed.contains(m_playlistID))
        refresh({}, true);
}

void PlaylistDetailController::tracksChanged(const RecordChanges &changes)
{
    // Added or removed tracks change which entries resolve; an edit
    // changes the texts and maybe the total.
    refresh(QSet<QUuid>(changes.changed.cbegin(), changes.changed.cend()));
}

// Path choice: 4096 stored ids or fewer always go through refreshNow; 4097 with entriesOnly first
// tries the difference, then the pool. A missing playlist also takes refreshNow, which empties the
// rows.
void PlaylistDetailController::refresh(const QSet<QUuid> &edited, bool entriesOnly)
{
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    if (!playlist || playlist->trackIDs.size() <= kLookUpHere) {
        refreshNow(edited);
        return;
    }
    if (entriesOnly && refreshByDifference(playlist->trackIDs))
        return;
    refreshOnPool(edited);
}

void PlaylistDetailController::refreshNow(const QSet<QUuid> &edited)
{
    ++m_generation;  // a lookup on the pool is overtaken
    m_resolving = false;
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    std::vector<Entry> entries;
    qint64 duration = 0;
    if (playlist) {
        entries.reserve(size_t(playlist->trackIDs.size()));
        for (qsizetype position = 0; position < playlist->trackIDs.size(); ++position) {
            const QUuid &id = playlist->trackIDs[position];
            if (const Track *track = m_library->findTrack(id)) {
                entries.push_back({id, position});
                duration += microseconds(track->duration);
            }
        }
    }
    // m_ids is the list refreshByDifference compares against next time, so it must match the
    // entries just handed to the rows.
    m_ids = playlist ? playlist->trackIDs : QList<QUuid>();
    m_durationUs = duration;
    m_rows.setEntries(std::move(entries));
    // The redraw follows setEntries so it reaches the edited tracks at their new row numbers.
    if (!edited.isEmpty())
        m_rows.redrawTracks(edited);
    Q_EMIT recordChanged();
}

bool PlaylistDetailController::refreshByDifference(const QList<QUuid> &ids)
{
    // While a pool lookup is pending or the rows are still being told apart, m_ids and the shown
    // entries may not match, so a difference against them cannot be trusted.
    if (m_resolving || m_rows.busy())
        return false;
    const QList<QUuid> &old = m_ids;
    const qsizetype shorter = std::min(old.size(), ids.size());
    qsizetype head = 0;
    // head counts shared leading ids and tail counts shared trailing ids, with tail bounded so the
    // two never overlap. Old [A,B,C,D] against new [A,C,D] gives head 1, tail 2, oldMiddle 1 and
    // newMiddle 0.
    while (head < shorter && old[head] == ids[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && old[old.size() - 1 - tail] == ids[ids.size() - 1 - tail])
        ++tail;
    const qsizetype oldMiddle = old.size() - head - tail;
    const qsizetype newMiddle = ids.size() - head - tail;
    // Too many changed ids to look up here; refresh falls back to the pool.
    if (oldMiddle + newMiddle > kLookUpHere)
        return false;

    // The rows keep their order by stored position: those before the middle
    // stay, those after it move by what the middle grew.
    const std::vector<Entry> &shown = m_rows.entries();
    const auto byPosition = [](const Entry &entry, qsizetype position) { return entry.storedPosition < position; };
    // middleBegin is the first row stored at head or later, and middleEnd is the first row stored
    // at or after the old middle's end. In the example this finds the single row for B at position
    // 1.
    const auto middleBegin = std::lower_bound(shown.cbegin(), shown.cend(), head, byPosition);
    const auto middleEnd = std::lower_bound(middleBegin, shown.cend(), head + oldMiddle, byPosition);
    qint64 duration = m_durationUs;
    for (auto it = middleBegin; it != middleEnd; ++it) {
        // The total loses the durations of the rows leaving the middle, in whole microseconds like
        // the sum it came from.
        const Track *track = m_library->findTrack(it->trackID);
        if (!track)
            return false;  // gone meanwhile: the rows are not current
        duration -= microseconds(track->duration);
    }
    std::vector<Entry> entries;
    entries.reserve(shown.size() + size_t(newMiddle));
    entries.insert(entries.end(), shown.cbegin(), middleBegin);
    // The new middle is looked up entry by entry; ids whose track is missing get no row but keep
    // their position number.
    for (qsizetype position = head; position < head + newMiddle; ++position) {
        if (const Track *track = m_library->findTrack(ids[position])) {
            entries.push_back({ids[position], position});
            duration += microseconds(track->duration);
        }
    }
    // The rows after the middle keep their order but move by the middle's growth. In the example
    // the shift is -1, so C goes from 2 to 1 and D from 3 to 2.
    const qsizetype shift = newMiddle - oldMiddle;
    for (auto it = middleEnd; it != shown.cend(); ++it)
        entries.push_back({it->trackID, it->storedPosition + shift});

    ++m_generation;
    m_ids = ids;
    m_durationUs = duration;
    m_rows.setEntries(std::move(entries));
    Q_EMIT recordChanged();
    return true;
}

void PlaylistDetailController::refreshOnPool(const QSet<QUuid> &edited)
{
    const quint64 generation = ++m_generation;
    m_resolving = true;
    // The playlist exists here, because refresh reaches this point only after finding it with more
    // than kLookUpHere ids.
    const QList<QUuid> ids = m_library->findPlaylist(m_playlistID)->trackIDs;
    QFuture<Resolution> resolving = QtConcurrent::run(
        userInitiatedPool(), [ids, tracks = m_library->tracks(), edited] { return resolve(ids, tracks, edited); });
    // The continuation runs on this object's thread and is skipped if this object is gone.
    resolving.then(this, [this, generation, ids](Resolution resolution) {
        // A newer refresh bumped m_generation, so this result is stale; its entries are freed on
        // the pool rather than here.
        if (generation != m_generation) {
            releaseOnPool(std::move(resolution.entries));
            return;
        }
        m_resolving = false;
        m_ids = ids;
        m_durationUs = resolution.durationUs;
        // takeEntries may tell a long difference apart on the pool, leaving the rows busy, which
        // the redraw below checks.
        m_rows.takeEntries(std::move(resolution.entries));
        if (!resolution.redraw.empty()) {
            // While rows are still told apart, every row shown is drawn again.
            if (m_rows.busy())
                m_rows.redrawAll();
            else
                m_rows.redrawRows(resolution.redraw);
        }
        Q_EMIT recordChanged();
    });
}

bool PlaylistDetailController::storedAsShown(const Entry &entry) const
{
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    // The bounds check comes before indexing; a row only matches when the stored id at its
    // position is still its track.
    return playlist && entry.storedPosition >= 0 && entry.storedPosition < playlist->trackIDs.size()
           && playlist->trackIDs[entry.storedPosition] == entry.trackID;
}

QString PlaylistDetailController::name() const
{
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    return playlist ? playlist->name : QString();
}

QString PlaylistDetailController::summary() const
{
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    return trackSummaryText(playlist ? playlist->trackIDs.size() : 0, double(m_durationUs) / 1e6);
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

// A row acts only on the entry it stands for: while the rows wait for a
// lookup, one whose entry has moved does nothing.
void PlaylistDetailController::removeRow(int row)
{
    const auto &entries = m_rows.entries();
    if (!m_library || row < 0 || row >= int(entries.size()) || !storedAsShown(entries[size_t(row)]))
        return;
    m_library->removePlaylistEntry(entries[size_t(row)].storedPosition, m_playlistID);
}

void PlaylistDetailController::moveRows(const QList<int> &rows, int toRow)
{
    const auto &entries = m_rows.entries();
    const Playlist *playlist = m_library ? m_library->findPlaylist(m_playlistID) : nullptr;
    // toRow may equal the row count, which means after the last entry.
    if (!playlist || rows.isEmpty() || toRow < 0 || toRow > int(entries.size()))
        return;
    QList<qsizetype> from;
    from.reserve(rows.size());
    for (int row : rows) {
        // One stale row cancels the whole move instead of moving only part of the selection.
        if (row < 0 || row >= int(entries.size()) || !storedAsShown(entries[size_t(row)]))
            return;
        from.append(entries[size_t(row)].storedPosition);
    }
    if (toRow < int(entries.size()) && !storedAsShown(entries[size_t(toRow)]))
        return;
    // Dropping after the last row targets the stored size, which can exceed the row count when
    // entries name missing tracks: with 5 stored ids and 3 rows, toRow 3 gives 5.
    const qsizetype to = toRow == int(entries.size()) ? playlist->trackIDs.size() : entries[size_t(toRow)].storedPosition;
    m_library->moveTracks(m_playlistID, from, to);
}

void PlaylistDetailController::writeExport(const QUrl &url) const
{
    m_library->exportPlaylist(m_playlistID, url, true);
}

} // namespace zelto
