#include "playlists/PlaylistTrackListModel.h"

#include "shell/RowDiff.h"
#include "library/Library.h"
#include "records/RecordChanges.h"
#include "shell/Formatters.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace zelto {

namespace {

// A row is named by its track and which occurrence of that track it is, so
// the rows of a track listed twice keep their identity across a move. Each
// such pair becomes a small number, the tracks looked up in one hash.
struct RowNumbers
{
    std::vector<int> current;
    std::vector<int> next;
    int limit = 0;
};

RowNumbers rowNumbers(const std::vector<PlaylistTrackListModel::Entry> &current,
                      const std::vector<PlaylistTrackListModel::Entry> &next)
{
    QHash<QUuid, int> trackNumber;
    trackNumber.reserve(qsizetype(std::max(current.size(), next.size())));
    std::vector<int> tracksOfCurrent;
    std::vector<int> tracksOfNext;
    const auto number = [&trackNumber](const std::vector<PlaylistTrackListModel::Entry> &entries,
                                       std::vector<int> &tracks) {
        tracks.reserve(entries.size());
        for (const auto &entry : entries) {
            auto found = trackNumber.constFind(entry.trackID);
            if (found == trackNumber.cend())
                found = trackNumber.insert(entry.trackID, int(trackNumber.size()));
            tracks.push_back(*found);
        }
    };
    number(current, tracksOfCurrent);
    number(next, tracksOfNext);

    // Each track's occurrences take a block of numbers as long as the list
    // that has most of them.
    const size_t tracks = size_t(trackNumber.size());
    std::vector<int> inCurrent(tracks, 0);
    std::vector<int> inNext(tracks, 0);
    for (int track : tracksOfCurrent)
        ++inCurrent[size_t(track)];
    for (int track : tracksOfNext)
        ++inNext[size_t(track)];
    std::vector<int> base(tracks, 0);
    RowNumbers numbers;
    for (size_t track = 0; track < tracks; ++track) {
        base[track] = numbers.limit;
        numbers.limit += std::max(inCurrent[track], inNext[track]);
    }
    const auto occurrences = [&base](const std::vector<int> &tracksOf, std::vector<int> &into) {
        std::vector<int> seen(base.size(), 0);
        into.reserve(tracksOf.size());
        for (int track : tracksOf)
            into.push_back(base[size_t(track)] + seen[size_t(track)]++);
    };
    occurrences(tracksOfCurrent, numbers.current);
    occurrences(tracksOfNext, numbers.next);
    return numbers;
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

    // Rows for the same tracks at both ends stay as they are; only the
    // middle is told apart, so a list opened from nothing or grown at one
    // place costs no lookup of every track.
    const size_t shorter = std::min(m_entries.size(), entries.size());
    size_t head = 0;
    while (head < shorter && m_entries[head].trackID == entries[head].trackID)
        ++head;
    size_t tail = 0;
    while (tail < shorter - head
           && m_entries[m_entries.size() - 1 - tail].trackID == entries[entries.size() - 1 - tail].trackID)
        ++tail;
    const int first = int(head);
    const int currentLast = int(m_entries.size() - tail) - 1;
    const int nextLast = int(entries.size() - tail) - 1;

    if (currentLast >= first && nextLast < first) {
        beginRemoveRows({}, first, currentLast);
        m_entries.erase(m_entries.begin() + first, m_entries.begin() + currentLast + 1);
        endRemoveRows();
    } else if (currentLast < first && nextLast >= first) {
        beginInsertRows({}, first, nextLast);
        m_entries.insert(m_entries.begin() + first, entries.begin() + first, entries.begin() + nextLast + 1);
        endInsertRows();
    } else if (currentLast >= first) {
        const std::vector<Entry> currentMiddle(m_entries.begin() + first, m_entries.begin() + currentLast + 1);
        const std::vector<Entry> nextMiddle(entries.begin() + first, entries.begin() + nextLast + 1);
        RowNumbers numbers = rowNumbers(currentMiddle, nextMiddle);

        // The entries follow the rows as they are removed and inserted, so
        // the model reads right between the steps. Rows go in in their final
        // order, so an inserted row is the new entry at its own index.
        struct Mirror
        {
            PlaylistTrackListModel &model;
            const std::vector<Entry> &next;
            int offset = 0;
            int first = 0;
            int last = 0;
            void beginRemoveRowsPublic(int f, int l)
            {
                first = offset + f;
                last = offset + l;
                model.beginRemoveRows({}, first, last);
            }
            void endRemoveRowsPublic()
            {
                model.m_entries.erase(model.m_entries.begin() + first, model.m_entries.begin() + last + 1);
                model.endRemoveRows();
            }
            void beginInsertRowsPublic(int f, int l)
            {
                first = offset + f;
                last = offset + l;
                model.beginInsertRows({}, first, last);
            }
            void endInsertRowsPublic()
            {
                model.m_entries.insert(model.m_entries.begin() + first, next.begin() + first,
                                       next.begin() + last + 1);
                model.endInsertRows();
            }
        } mirror{*this, entries, first};
        applyRows(mirror, numbers.current, numbers.next, numbers.limit);
    }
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
    if (role != Qt::DisplayRole && role != TitleRole && role != ArtistRole && role != DurationRole)
        return {};
    // A track gone from the library shows as empty texts.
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
