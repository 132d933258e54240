/*
 * Builds the sidebar rows from the library's playlists and smart playlists and keeps them in step
 * with them. Each library change rebuilds the whole next row list, hands it with the current rows
 * to applyKeyedRows, and then redraws the rows whose records changed. Rows are keyed by kind, id
 * and occurrence so duplicate stored ids stay distinct rows. Selection changes and new smart
 * playlist results only redraw rows and never change them.
 */
#include "playlists/PlaylistSidebarModel.h"

#include "library/Library.h"
#include "records/RecordChanges.h"
#include "playlists/KeyedRows.h"
#include "playlists/PlaylistScreenSupport.h"
#include "playlists/SmartPlaylistEvaluator.h"

#include <QSet>

namespace zelto {

// Hashes the same three fields operator== compares, so equal rows always hash equally.
size_t qHash(const PlaylistSidebarModel::Row &row, size_t seed = 0)
{
    return qHashMulti(seed, int(row.kind), row.id, row.occurrence);
}

namespace {

// The record a row stands for: the first with the id by the library's own
// lookup, a later one with the same id (a damaged store) by a walk.
template<typename List, typename Record>
const Record *nthRecord(const List &list, const QUuid &id, int occurrence, const Record *first)
{
    // Occurrence 0 uses the lookup result passed in; later ones walk the list.
    if (occurrence == 0)
        return first;
    int seen = 0;
    for (const Record &record : list) {
        // seen counts matches so far: occurrence 1 returns the second record with the id, and
        // nullptr comes back when there are fewer.
        if (record.id == id && seen++ == occurrence)
            return &record;
    }
    return nullptr;
}

} // namespace

PlaylistSidebarModel::PlaylistSidebarModel(QObject *parent) : QAbstractListModel(parent)
{
    // The Playlists header is present even with no library, matching what rebuild produces in that
    // case.
    m_rows.push_back({Kind::PlaylistsHeader, {}, 0});
}

void PlaylistSidebarModel::setLibrary(Library *library)
{
    if (library == m_library)
        return;
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    if (m_evaluator)
        disconnect(m_evaluator, nullptr, this, nullptr);
    m_library = library;
    m_evaluator = SmartPlaylistEvaluator::of(library);
    if (m_library) {
        connect(m_library, &Library::playlistRowsChanged, this, &PlaylistSidebarModel::playlistsChanged);
        connect(m_library, &Library::smartPlaylistRowsChanged, this, &PlaylistSidebarModel::smartPlaylistsChanged);
        connect(m_evaluator, &SmartPlaylistEvaluator::resultsChanged, this,
                [this](const QList<QUuid> &ids) { redraw(Kind::SmartPlaylist, ids); });
    }
    rebuild();
}

void PlaylistSidebarModel::setSelection(Kind kind, const QUuid &id)
{
    if (kind == m_selectedKind && id == m_selectedID)
        return;
    const Kind oldKind = m_selectedKind;
    const QUuid oldID = m_selectedID;
    m_selectedKind = kind;
    m_selectedID = id;
    // Both rows are redrawn, so the old selection loses its highlight and the new one gains it.
    redraw(oldKind, {oldID});
    redraw(kind, {id});
}

void PlaylistSidebarModel::rebuild()
{
    std::vector<Row> next;
    next.push_back({Kind::PlaylistsHeader, {}, 0});
    QHash<QUuid, int> seen;
    if (m_library) {
        for (const Playlist &playlist : m_library->playlists())
            next.push_back({Kind::Playlist, playlist.id, seen[playlist.id]++});
        if (!m_library->smartPlaylists().isEmpty()) {
            next.push_back({Kind::SmartPlaylistsHeader, {}, 0});
            // The counts restart because smart playlist occurrences are numbered within their own
            // list.
            seen.clear();
            for (const SmartPlaylist &smart : m_library->smartPlaylists())
                next.push_back({Kind::SmartPlaylist, smart.id, seen[smart.id]++});
        }
    }
    applyKeyedRows(*this, m_rows, next);
    // Headers do not count: the sidebar is empty when neither list has a record.
    const bool empty = !m_library || (m_library->playlists().isEmpty() && m_library->smartPlaylists().isEmpty());
    if (empty != m_empty) {
        m_empty = empty;
        Q_EMIT isEmptyChanged();
    }
}

void PlaylistSidebarModel::redraw(Kind kind, const QList<QUuid> &ids)
{
    if (ids.isEmpty())
        return;
    const QSet<QUuid> set(ids.cbegin(), ids.cend());
    // Every row of the kind with a listed id is redrawn, including later occurrences of a
    // duplicated id.
    for (int row = 0; row < int(m_rows.size()); ++row) {
        if (m_rows[size_t(row)].kind == kind && set.contains(m_rows[size_t(row)].id))
            Q_EMIT dataChanged(index(row), index(row));
    }
}

void PlaylistSidebarModel::playlistsChanged(const RecordChanges &changes)
{
    rebuild();
    // rebuild runs first so the row numbers in dataChanged are the current ones.
    redraw(Kind::Playlist, changes.changed);
}

void PlaylistSidebarModel::smartPlaylistsChanged(const RecordChanges &changes)
{
    rebuild();
    redraw(Kind::SmartPlaylist, changes.changed);
}

int PlaylistSidebarModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PlaylistSidebarModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case KindRole:
        return int(row.kind);
    case RecordIDRole:
        return row.id.isNull() ? QString() : row.id.toString(QUuid::WithoutBraces).toUpper();
    case SelectedRole:
        // Only occurrence 0 draws as selected, so a duplicated id highlights one row, and headers
        // never do.
        return (row.kind == Kind::Playlist || row.kind == Kind::SmartPlaylist) && row.kind == m_selectedKind
               && row.id == m_selectedID && row.occurrence == 0;
    default:
        break;
    }
    if (role != Qt::DisplayRole && role != NameRole && role != CountTextRole)
        return {};
    switch (row.kind) {
    case Kind::PlaylistsHeader:
        return role == CountTextRole ? QString() : QStringLiteral("Playlists");
    case Kind::SmartPlaylistsHeader:
        return role == CountTextRole ? QString() : QStringLiteral("Smart Playlists");
    case Kind::Playlist: {
        const Playlist *playlist = nthRecord(m_library->playlists(), row.id, row.occurrence,
                                             m_library->findPlaylist(row.id));
        if (!playlist)
            return QString();
        return role == CountTextRole ? trackCountText(playlist->trackIDs.size()) : playlist->name;
    }
    case Kind::SmartPlaylist: {
        if (role == CountTextRole) {
            // A smart playlist's count comes from the evaluator's result; with no result yet the
            // text is empty.
            const SmartPlaylistEvaluator::Result *result = m_evaluator ? m_evaluator->result(row.id) : nullptr;
            return result ? trackCountText(result->trackIDs.size()) : QString();
        }
        const SmartPlaylist *smart = nthRecord(m_library->smartPlaylists(), row.id, row.occurrence,
                                               m_library->findSmartPlaylist(row.id));
        return smart ? smart->name : QString();
    }
    }
    return {};
}

QHash<int, QByteArray> PlaylistSidebarModel::roleNames() const
{
    return {{KindRole, "kind"},
            {RecordIDRole, "recordID"},
            {NameRole, "name"},
            {CountTextRole, "countText"},
            {SelectedRole, "selected"}};
}

} // namespace zelto
