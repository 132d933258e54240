#include "playlists/PlaylistTrackListModel.h"

#include "playlists/KeyedRows.h"
#include "library/Library.h"
#include "records/RecordChanges.h"
#include "shell/Formatters.h"

#include <QSet>

namespace zelto {

namespace {

// A row is named by its track and which occurrence of that track it is, so
// the rows of a track listed twice keep their identity across a move.
struct RowKey
{
    QUuid trackID;
    int occurrence = 0;
    bool operator==(const RowKey &) const = default;
};

size_t qHash(const RowKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.trackID, key.occurrence);
}

std::vector<RowKey> keysOf(const std::vector<PlaylistTrackListModel::Entry> &entries)
{
    QHash<QUuid, int> seen;
    std::vector<RowKey> keys;
    keys.reserve(entries.size());
    for (const auto &entry : entries)
        keys.push_back({entry.trackID, seen[entry.trackID]++});
    return keys;
}

} // namespace

PlaylistTrackListModel::PlaylistTrackListModel(QObject *parent) : QAbstractListModel(parent) { }

void PlaylistTrackListModel::setLibrary(Library *library)
{
    m_library = library;
}

void PlaylistTrackListModel::setEntries(const std::vector<Entry> &entries)
{
    if (entries == m_entries)
        return;
    const int before = count();
    std::vector<RowKey> keys = keysOf(m_entries);
    const std::vector<RowKey> next = keysOf(entries);

    // The entries follow the rows as they are removed and inserted, so the
    // model reads right between the steps. Rows go in in their final order,
    // so an inserted row is the new entry at its own index.
    struct Mirror
    {
        PlaylistTrackListModel &model;
        const std::vector<Entry> &next;
        int first = 0;
        int last = 0;
        void beginRemoveRowsPublic(int f, int l)
        {
            first = f;
            last = l;
            model.beginRemoveRows({}, f, l);
        }
        void endRemoveRowsPublic()
        {
            model.m_entries.erase(model.m_entries.begin() + first, model.m_entries.begin() + last + 1);
            model.endRemoveRows();
        }
        void beginInsertRowsPublic(int f, int l)
        {
            first = f;
            last = l;
            model.beginInsertRows({}, f, l);
        }
        void endInsertRowsPublic()
        {
            model.m_entries.insert(model.m_entries.begin() + first, next.begin() + first, next.begin() + last + 1);
            model.endInsertRows();
        }
    } mirror{*this, entries};
    applyKeyedRows(mirror, keys, next);
    // Rows that stayed may stand for other stored positions now; what they
    // show is their track's, which did not change.
    m_entries = entries;
    if (before != count())
        Q_EMIT countChanged();
}

void PlaylistTrackListModel::tracksChanged(const RecordChanges &changes)
{
    if (changes.changed.isEmpty() || m_entries.empty())
        return;
    const QSet<QUuid> changed(changes.changed.cbegin(), changes.changed.cend());
    for (int row = 0; row < count(); ++row) {
        if (changed.contains(m_entries[size_t(row)].trackID))
            Q_EMIT dataChanged(index(row), index(row));
    }
}

int PlaylistTrackListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PlaylistTrackListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QUuid id = m_entries[size_t(index.row())].trackID;
    if (role == TrackIDRole)
        return id.toString(QUuid::WithoutBraces).toUpper();
    const Track *track = m_library ? m_library->findTrack(id) : nullptr;
    if (!track)
        return QString();
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return track->title;
    case ArtistRole:
        return track->artist;
    case DurationRole:
        return formatDuration(track->duration);
    default:
        return {};
    }
}

QHash<int, QByteArray> PlaylistTrackListModel::roleNames() const
{
    return {{TrackIDRole, "trackID"}, {TitleRole, "title"}, {ArtistRole, "artist"}, {DurationRole, "durationText"}};
}

} // namespace zelto
