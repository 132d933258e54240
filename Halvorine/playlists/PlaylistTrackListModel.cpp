#include "playlists/PlaylistTrackListModel.h"

#include "Concurrency.h"
#include "library/Library.h"
#include "records/RecordChanges.h"
#include "shell/Formatters.h"

#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <span>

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

using Entries = std::span<const PlaylistTrackListModel::Entry>;

RowNumbers rowNumbers(Entries current, Entries next)
{
    QHash<QUuid, int> trackNumber;
    trackNumber.reserve(qsizetype(std::max(current.size(), next.size())));
    std::vector<int> tracksOfCurrent;
    std::vector<int> tracksOfNext;
    const auto number = [&trackNumber](Entries entries, std::vector<int> &tracks) {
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

PlaylistTrackListModel::Middle PlaylistTrackListModel::middleOf(const std::vector<Entry> &current,
                                                                 const std::vector<Entry> &next)
{
    // Rows for the same tracks at both ends stay as they are; only the
    // middle is told apart, so a list opened from nothing or changed at one
    // place costs no lookup of every track.
    Middle middle;
    const size_t shorter = std::min(current.size(), next.size());
    while (middle.head < shorter && current[middle.head].trackID == next[middle.head].trackID)
        ++middle.head;
    while (middle.tail < shorter - middle.head
           && current[current.size() - 1 - middle.tail].trackID == next[next.size() - 1 - middle.tail].trackID)
        ++middle.tail;
    middle.current = current.size() - middle.head - middle.tail;
    middle.next = next.size() - middle.head - middle.tail;
    return middle;
}

std::vector<ListStep> PlaylistTrackListModel::middleSteps(const std::vector<Entry> &current,
                                                          const std::vector<Entry> &next, const Middle &middle)
{
    if (middle.current == 0 || middle.next == 0) {
        if (middle.current > 0)
            return {{ListStep::remove, middle.current}};
        if (middle.next > 0)
            return {{ListStep::insert, middle.next}};
        return {};
    }
    const RowNumbers numbers = rowNumbers(Entries(current).subspan(middle.head, middle.current),
                                          Entries(next).subspan(middle.head, middle.next));
    std::vector<qsizetype> position(size_t(numbers.limit), -1);
    for (size_t j = 0; j < numbers.next.size(); ++j)
        position[size_t(numbers.next[j])] = qsizetype(j);
    std::vector<qsizetype> place(numbers.current.size());
    for (size_t i = 0; i < numbers.current.size(); ++i)
        place[i] = position[size_t(numbers.current[i])];
    // A row stands for one occurrence of a track, which is all it shows.
    return listSteps(place, middle.next, [](size_t, size_t) { return true; });
}

void PlaylistTrackListModel::setEntries(std::vector<Entry> entries)
{
    ++m_generation;  // a list being told apart is overtaken
    m_preparing = false;
    if (entries == m_entries)
        return;
    const Middle middle = middleOf(m_entries, entries);
    std::vector<ListStep> steps = middleSteps(m_entries, entries, middle);
    play(middle, steps, std::move(entries));
}

void PlaylistTrackListModel::takeEntries(std::vector<Entry> entries)
{
    const quint64 generation = ++m_generation;
    m_preparing = false;
    if (entries == m_entries)
        return;
    const Middle middle = middleOf(m_entries, entries);
    // Telling a few rows apart costs less than a trip to the pool.
    if (middle.current + middle.next <= 2000 || middle.current == 0 || middle.next == 0) {
        play(middle, middleSteps(m_entries, entries, middle), std::move(entries));
        return;
    }
    m_preparing = true;
    // Both lists go along whole: the rows shown can change before the steps
    // land only by a newer list, which drops them.
    struct Prepared
    {
        std::vector<Entry> next;
        std::vector<ListStep> steps;
    };
    auto current = std::make_shared<const std::vector<Entry>>(m_entries);
    QFuture<std::shared_ptr<Prepared>> preparing = QtConcurrent::run(
        userInitiatedPool(), [current, next = std::move(entries), middle]() mutable {
            auto prepared = std::make_shared<Prepared>();
            prepared->steps = middleSteps(*current, next, middle);
            prepared->next = std::move(next);
            return prepared;
        });
    preparing.then(this, [this, generation, middle](std::shared_ptr<Prepared> prepared) {
        if (generation != m_generation) {
            releaseOnPool(std::move(prepared->next));
            return;
        }
        m_preparing = false;
        play(middle, prepared->steps, std::move(prepared->next));
    });
}

// The rows from the head on turn into the next list's a step at a time;
// the tail is the same in both.
void PlaylistTrackListModel::play(const Middle &middle, const std::vector<ListStep> &steps, std::vector<Entry> next)
{
    const int before = count();
    m_old = std::exchange(m_entries, std::move(next));
    m_playing = true;
    m_done = middle.head;
    m_oldAt = middle.head;
    for (const ListStep &step : steps) {
        const int first = int(m_done);
        const int last = first + int(step.count) - 1;
        switch (step.kind) {
        case ListStep::keep:
        case ListStep::change:
            m_done += step.count;
            m_oldAt += step.count;
            break;
        case ListStep::remove:
            beginRemoveRows({}, first, last);
            m_oldAt += step.count;
            endRemoveRows();
            break;
        case ListStep::insert:
            beginInsertRows({}, first, last);
            m_done += step.count;
            endInsertRows();
            break;
        }
    }
    // Rows that stayed may stand for other stored positions now; what they
    // show is their track's, which did not change.
    m_playing = false;
    if (m_old.size() > 10000)
        releaseOnPool(std::exchange(m_old, {}));
    else
        m_old.clear();
    if (before != count())
        Q_EMIT countChanged();
}

const PlaylistTrackListModel::Entry &PlaylistTrackListModel::entryAt(int row) const
{
    const size_t at = size_t(row);
    return !m_playing || at < m_done ? m_entries[at] : m_old[m_oldAt + (at - m_done)];
}

void PlaylistTrackListModel::tracksChanged(const RecordChanges &changes)
{
    if (!changes.changed.isEmpty())
        redrawTracks(QSet<QUuid>(changes.changed.cbegin(), changes.changed.cend()));
}

void PlaylistTrackListModel::redrawTracks(const QSet<QUuid> &tracks)
{
    if (tracks.isEmpty() || m_entries.empty())
        return;
    for (int row = 0; row < count(); ++row) {
        if (tracks.contains(m_entries[size_t(row)].trackID))
            Q_EMIT dataChanged(index(row), index(row));
    }
}

void PlaylistTrackListModel::redrawRows(const std::vector<int> &rows)
{
    // Runs of neighbouring rows go as one change.
    for (size_t i = 0; i < rows.size();) {
        size_t end = i + 1;
        while (end < rows.size() && rows[end] == rows[end - 1] + 1)
            ++end;
        if (rows[i] >= 0 && rows[end - 1] < count())
            Q_EMIT dataChanged(index(rows[i]), index(rows[end - 1]));
        i = end;
    }
}

void PlaylistTrackListModel::redrawAll()
{
    if (count() > 0)
        Q_EMIT dataChanged(index(0), index(count() - 1));
}

int PlaylistTrackListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_playing ? m_done + (m_old.size() - m_oldAt) : m_entries.size());
}

QVariant PlaylistTrackListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QUuid id = entryAt(index.row()).trackID;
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
