/*
 * Shows the library's tracks as table rows. A TrackIndex gives each track a slot, `m_order` holds
 * the slots in sort order, and `m_rows` holds the slots that pass the search. Builds, sorts,
 * searches and large change sets run on a thread pool over copies of their inputs. Each result
 * lands on the model's thread only while its generation counter still matches; otherwise it goes
 * to releaseOnPool. Library changes that arrive while a build runs or a sliced row change is
 * active are merged into `m_pending` and applied afterwards. The selection is a per-slot flag
 * vector, kept by id while there is no index and carried over across rebuilds.
 */
#include "music/TrackTableModel.h"

#include "Concurrency.h"
#include "shell/Formatters.h"
#include "shell/RowDiff.h"
#include "shell/WindowState.h"
#include "library/Library.h"

#include <QFuture>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <bit>

namespace zelto {

namespace {

// Modifier bits as plain ints, tested against the `modifiers` argument of clickRow.
constexpr int kControl = Qt::ControlModifier;
constexpr int kShift = Qt::ShiftModifier;

// Results handed from the pool are moved, never copied: a continuation
// copies a result it can copy, on the window's thread.
struct MoveOnly
{
    // Declaring the move members deletes the implicit copy constructor and copy assignment, so
    // every result type derived from this can only be moved.
    MoveOnly() = default;
    MoveOnly(MoveOnly &&) = default;
    MoveOnly &operator=(MoveOnly &&) = default;
};

// Result of a full rebuild: a fresh index, its slots in the requested order, and the selection
// mapped into the new slots.
struct Built : MoveOnly
{
    std::shared_ptr<TrackIndex> index;
    std::vector<int> order;
    std::vector<char> selected;  // by slot of the new index
};

// Result of a sort. It keeps the index it sorted so the continuation can compare it with `m_index`
// and tell whether the index was replaced meanwhile.
struct Sorted : MoveOnly
{
    std::shared_ptr<const TrackIndex> index;
    std::vector<int> order;
    std::vector<int> rows;  // the order narrowed by the search it was made with
};

// Result of a search: the new rows and, by row of the rows it started from, whether each stays in
// place; both go straight into a RowChange.
struct Searched : MoveOnly
{
    std::vector<int> rows;
    std::vector<char> keep;
};

// Lists are appended as they are, so an id may appear twice; changedIDs removes the repeats later.
// A reordering anywhere makes the merged change a reordering.
void mergeInto(RecordChanges &into, const RecordChanges &more)
{
    into.added += more.added;
    into.changed += more.changed;
    into.removed += more.removed;
    into.reordered = into.reordered || more.reordered;
}

// From this many added or changed tracks on, a change is indexed on the pool.
constexpr qsizetype kManyTracks = 256;
// The longest the window's thread signals rows of one change without
// letting other events in.
constexpr qint64 kSliceNs = 8'000'000;
// Up to this many slots changed, the albums grid is told which.
constexpr size_t kFewSlots = 32768;

// Each id once: new tracks in the order the library took them, so their
// slots follow library order (ties in the table, an album's first track).
QList<QUuid> changedIDs(const RecordChanges &changes)
{
    // Example: added {A, B}, changed {B}, removed {C} gives A, B, C. B keeps its first place, and
    // the three lists are read in that order.
    QList<QUuid> ids;
    QSet<QUuid> seen;
    for (const QList<QUuid> *list : {&changes.added, &changes.changed, &changes.removed}) {
        for (const QUuid &id : *list) {
            if (!seen.contains(id)) {
                seen.insert(id);
                ids.append(id);
            }
        }
    }
    return ids;
}

// Each id as the library holds it now (`find`), applied to the index.
// `touched` gets every slot that changed or went, `placed` the live ones.
template<typename Find>
void applyToIndex(TrackIndex &index, const QList<QUuid> &ids, Find find, std::vector<int> &touched,
                  std::vector<int> &placed, QSet<QUuid> &edited)
{
    // There are three cases per id. An id the library no longer finds is removed. An indexed id is
    // updated in place. An unindexed id is appended at a new slot at the end of the entries.
    for (const QUuid &id : ids) {
        const Track *track = find(id);
        const int slot = index.slotOf(id);
        // A gone id that was never indexed does nothing. A removed slot is touched but not placed,
        // so it only leaves the order.
        if (!track) {
            if (slot >= 0) {
                index.remove(slot);
                touched.push_back(slot);
            }
        } else if (slot >= 0) {
            // An edit can move the track's sort position, so it is both touched (taken out of the
            // order) and placed (put back). Its id is recorded as edited so rowsTookChanges can
            // emit dataChanged for its row.
            index.update(slot, *track);
            touched.push_back(slot);
            placed.push_back(slot);
            edited.insert(id);
        } else {
            const int added = index.append(*track);
            touched.push_back(added);
            placed.push_back(added);
        }
    }
    // Group ranks are recomputed once after all ids are applied, and only if the changes left them
    // unranked.
    if (!index.groupsRanked())
        index.rankGroups();
}

std::vector<char> touchedSlots(const TrackIndex &index, const std::vector<int> &touched)
{
    // The flags are sized to every entry, live or not. Every touched slot must therefore be below
    // `entries().size()`, which holds for slots just removed, updated or appended.
    std::vector<char> isTouched(index.entries().size(), 0);
    for (int slot : touched)
        isTouched[size_t(slot)] = 1;
    return isTouched;
}

// The order loses the touched slots and takes the live ones back at their
// sorted places: one pass and a merge, no sort of the library. While the
// order is not current (a sort for another order is running) they go last.
void placeInOrder(const TrackIndex &index, std::vector<int> &order, const std::vector<char> &isTouched,
                  std::vector<int> placed, const TrackSortOrder &sort, bool orderCurrent)
{
    // Updated slots leave too, because their sort key may have changed. They return through
    // `placed`.
    std::erase_if(order, [&](int slot) { return isTouched[size_t(slot)] != 0; });
    if (!orderCurrent) {
        // Unsorted at the end. rowsTookChanges starts a sort whenever the order is not current,
        // and that sort replaces this order.
        order.insert(order.end(), placed.begin(), placed.end());
        return;
    }
    const auto less = [&](int a, int b) { return index.less(a, b, sort); };
    std::sort(placed.begin(), placed.end(), less);
    std::vector<int> merged;
    merged.reserve(order.size() + placed.size());
    // A few tracks are placed by binary search and the order copied around
    // them; many are merged in one walk. No two slots compare equal, so
    // both give the same order.
    const size_t searchCost = placed.size() * size_t(std::bit_width(order.size()));
    if (searchCost < order.size()) {
        auto from = order.cbegin();
        for (int slot : placed) {
            // `placed` is sorted, so each search starts where the previous one ended and `merged`
            // grows strictly in order.
            const auto at = std::lower_bound(from, order.cend(), slot, less);
            merged.insert(merged.end(), from, at);
            merged.push_back(slot);
            from = at;
        }
        merged.insert(merged.end(), from, order.cend());
    } else {
        std::merge(order.begin(), order.end(), placed.begin(), placed.end(), std::back_inserter(merged), less);
    }
    order = std::move(merged);
}

// The slots of `source` whose texts contain `lowered`, in its order. The
// texts are looked at in slot order (memory order), then the source is
// walked once to keep the hits in place.
std::vector<int> filterRows(const TrackIndex &index, const std::vector<int> &source, const QString &lowered,
                            const std::vector<char> *within)
{
    // An empty search lets every slot of the source through and returns a copy of it.
    if (lowered.isEmpty())
        return source;
    // `hits` is indexed by slot and must cover every slot that occurs in `source`.
    const std::vector<char> hits = index.matching(lowered, within);
    std::vector<int> rows;
    rows.reserve(source.size());
    for (int slot : source) {
        if (hits[size_t(slot)])
            rows.push_back(slot);
    }
    return rows;
}

// By slot of `index`: whether the track of the slot is one of `ids`; ids
// that left the library drop out.
std::vector<char> selectedSlots(const TrackIndex &index, const QList<QUuid> &ids)
{
    // Ids not in the index, or whose entry is no longer alive, stay unselected. Duplicate ids just
    // set the same flag again.
    std::vector<char> selected(index.entries().size(), 0);
    for (const QUuid &id : ids) {
        const int slot = index.slotOf(id);
        if (slot >= 0 && index.entries()[size_t(slot)].alive)
            selected[size_t(slot)] = 1;
    }
    return selected;
}

// The ids of `slots`, in their order. The entries are fetched ahead of
// use: in sort order they lie scattered over the whole index.
QList<QUuid> slotIDs(const TrackIndex &index, const std::vector<int> &slots)
{
    // Prefetches the entry of the slot 16 positions ahead. `__builtin_prefetch` is only a hint and
    // does not change the result.
    constexpr size_t kAhead = 16;
    const auto &entries = index.entries();
    // The list is sized once and written through its data pointer, so the loop does not append.
    QList<QUuid> ids(qsizetype(slots.size()));
    QUuid *out = ids.data();
    for (size_t i = 0; i < slots.size(); ++i) {
        if (i + kAhead < slots.size())
            __builtin_prefetch(&entries[size_t(slots[i + kAhead])].id);
        out[i] = entries[size_t(slots[i])].id;
    }
    return ids;
}

// Result of a change set indexed on the pool. When `rebuild` is set, the other fields stay empty
// and the landing code rebuilds instead.
struct Prepared : MoveOnly
{
    std::shared_ptr<TrackIndex> index;
    std::vector<int> order;
    std::vector<int> rows;
    std::vector<char> keep;  // by row as it was: whether it stays in place
    // Ids of tracks updated in place; they are emitted with tracksEdited.
    QSet<QUuid> edited;
    // Slots removed, updated or appended. rowsTookChanges uses them for dataChanged, disc counts
    // and pruning the selection.
    std::vector<int> touched;
    bool rebuild = false;
};

} // namespace

// `m_menuTargets` is parented to the model. Every contentChanged re-checks the detail against the
// search through clearDetailWithoutMatches.
TrackTableModel::TrackTableModel(QObject *parent)
    : QAbstractListModel(parent), m_menuTargets(new TrackTargets(this))
{
    connect(this, &TrackTableModel::contentChanged, this, &TrackTableModel::clearDetailWithoutMatches);
}

TrackTableModel::~TrackTableModel() = default;

int TrackTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QUuid TrackTableModel::idAt(int row) const
{
    // Out of range, or without an index, gives a null id.
    if (!m_index || row < 0 || row >= int(m_rows.size()))
        return {};
    return m_index->entries()[size_t(m_rows[size_t(row)])].id;
}

QVariant TrackTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || !m_library)
        return {};
    const int slot = m_rows[size_t(index.row())];
    // Selection and id are answered from the index alone. Every other role looks up the track the
    // library holds now, and an empty value comes back if it is gone.
    if (role == SelectedRole)
        return isSelected(slot);
    const QUuid &id = m_index->entries()[size_t(slot)].id;
    // Uppercase without braces, the same form playlistChoices uses for playlist ids.
    if (role == IdRole)
        return id.toString(QUuid::WithoutBraces).toUpper();
    const Track *track = m_library->findTrack(id);
    if (!track)
        return {};
    switch (role) {
    case NumberRole:
        // The number text depends on `m_multiDisc`. publishMultiDisc re-emits NumberRole for all
        // rows when that flag flips.
        return numberText(*track, m_multiDisc);
    case Qt::DisplayRole:
    case TitleRole:
        return track->title;
    case ArtistRole:
        return track->artist;
    case AlbumRole:
        return track->album;
    case YearRole:
        // Tracks without a year show an empty string.
        return track->year ? QString::number(*track->year) : QString();
    case DurationRole:
        return formatDuration(track->duration);
    case FormatRole:
        return toString(track->format).toUpper();
    default:
        return {};
    }
}

QHash<int, QByteArray> TrackTableModel::roleNames() const
{
    return {{IdRole, "trackID"},     {NumberRole, "number"},     {TitleRole, "title"},
            {ArtistRole, "artist"},  {AlbumRole, "album"},       {YearRole, "year"},
            {DurationRole, "duration"}, {FormatRole, "format"}, {SelectedRole, "selected"}};
}

// Every connection from the old library to this model is dropped. If the new library is destroyed,
// the model falls back to no library, and that rebuilds it empty.
void TrackTableModel::setLibrary(Library *library)
{
    if (library == m_library)
        return;
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    if (m_library) {
        connect(m_library, &Library::trackRowsChanged, this, &TrackTableModel::applyLibraryChanges);
        connect(m_library, &QObject::destroyed, this, [this] { setLibrary(nullptr); });
    }
    Q_EMIT libraryChanged();
    // While the QML component is still being declared, the rebuild waits for componentComplete so
    // it runs only once.
    if (!m_declaring)
        rebuild();
}

void TrackTableModel::componentComplete()
{
    // Ends the declaring phase and runs the rebuild that setLibrary held back.
    m_declaring = false;
    if (m_library)
        rebuild();
}

void TrackTableModel::setWindowState(WindowState *state)
{
    if (state == m_windowState)
        return;
    m_windowState = state;
    Q_EMIT windowStateChanged();
}

void TrackTableModel::rebuild()
{
    // Any build, prepared change or sort still in flight carries an older generation and is
    // ignored when it lands. Pending changes are dropped because the new snapshot already holds
    // them.
    const quint64 generation = ++m_buildGeneration;
    ++m_sortGeneration;  // a running sort belongs to the old index
    m_pending = {};
    m_pendingRebuild = false;
    if (!m_library) {
        // Done at once without a library, so it counts as landed and buildRunning() is false
        // again.
        m_landedGeneration = generation;
        const bool wasReady = ready();
        // The selection waits by id for an index.
        if (m_index)
            m_selectionWaiting = selectedIDList();
        m_selected.clear();
        m_selectedCount = 0;
        m_index.reset();
        m_order.clear();
        m_rowChange = {};
        beginResetModel();
        m_rows.assign({});
        ++m_rowsVersion;
        m_shown.clear();
        endResetModel();
        rowsMatchSearch();
        if (wasReady)
            Q_EMIT readyChanged();
        Q_EMIT countChanged();
        Q_EMIT contentChanged();
        return;
    }
    // The snapshot and the sort are copied into the job. The job keeps the old index alive through
    // its own shared pointer while reading the selected slots' ids.
    const RecordList<Track> snapshot = m_library->tracks();
    const TrackSortOrder sort = m_sort;
    // The selection goes along by slot of the index it is kept in (or by
    // id while there is none) and is taken into the new slots there.
    QFuture<Built> building = QtConcurrent::run(
        userInitiatedPool(), [snapshot, sort, old = std::shared_ptr<const TrackIndex>(m_index),
                              selectedBits = m_selected, waiting = m_selectionWaiting] {
            Built built;
            built.index = std::make_shared<TrackIndex>(TrackIndex::build(snapshot));
            built.order = built.index->sorted(sort);
            // With an old index, the selection is read from its slot flags. Otherwise it is the
            // ids still waiting.
            QList<QUuid> selected = waiting;
            if (old) {
                selected.clear();
                for (size_t slot = 0; slot < selectedBits.size(); ++slot) {
                    if (selectedBits[slot])
                        selected.append(old->entries()[slot].id);
                }
            }
            built.selected = selectedSlots(*built.index, selected);
            return built;
        });
    // Runs on the model's thread. `selectionVersion` tells whether the user changed the selection
    // while the build ran.
    building.then(this, [this, generation, sort, selectionVersion = m_selectionVersion](Built built) {
        if (generation != m_buildGeneration)
            return;
        m_landedGeneration = generation;
        // A sliced row change is finished first, so `m_rows` is whole before its keys are
        // remapped.
        settleRows();
        // The rows shown so far, in the new index's slots; ids that are gone
        // get keys of their own above every slot, so they are removed.
        std::shared_ptr<TrackIndex> old = m_index;
        const bool wasReady = old != nullptr;
        const int slots = int(built.index->entries().size());
        // Example: the new index has 100 slots and two shown ids are gone. Those rows get keys 100
        // and 101, which no new slot can equal.
        int gone = slots;
        m_rows.rekey([&](int slot) {
            const int mapped = old ? built.index->slotOf(old->entries()[size_t(slot)].id) : -1;
            return mapped >= 0 ? mapped : gone++;
        });
        if (selectionVersion != m_selectionVersion) {
            // Clicked meanwhile: the selection as it is now.
            built.selected = selectedSlots(*built.index, selectedIDList());
        }
        // The selection counts as changed only if the count differs, for instance when selected
        // tracks left the library.
        const int selectedBefore = selectionCount();
        m_index = std::move(built.index);
        if (old)
            releaseOnPool(std::move(old));
        m_selected = std::move(built.selected);
        m_selectedCount = int(std::count(m_selected.begin(), m_selected.end(), char(1)));
        m_selectionWaiting.clear();
        const bool selectionLost = m_selectedCount != selectedBefore;
        m_order = std::move(built.order);
        // If the sort changed during the build, the order is stale; a sort is started at the end
        // of this landing.
        m_orderCurrent = sort == m_sort;

        std::vector<int> next = filtered(false);
        rowsMatchSearch();
        std::vector<char> keep = rowsThatStay(m_rows.whole(), next, gone);
        // Applied in one step, with no slicing, because the whole index changed.
        RowChange(m_rows, std::move(next), std::move(keep)).step(*this);
        ++m_rowsVersion;
        updateMultiDisc();
        if (!m_rows.empty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        if (!wasReady)
            Q_EMIT readyChanged();
        Q_EMIT countChanged();
        if (selectionLost) {
            ++m_selectionVersion;
            Q_EMIT selectionChanged();
            selectedTrackFromSelection();
        }
        Q_EMIT contentChanged();

        // Changes queued during the build are applied now. A queued reordering triggers another
        // rebuild instead.
        takePending();
        if (!m_orderCurrent && !buildRunning())
            startSort();
    });
}

void TrackTableModel::takePending()
{
    // A pending rebuild wins, and rebuild() itself clears the pending changes.
    if (m_pendingRebuild) {
        rebuild();
        return;
    }
    if (!m_pending.isEmpty()) {
        // `m_pending` is emptied before it is applied, so applyLibraryChanges can queue into it
        // again.
        const RecordChanges pending = std::exchange(m_pending, {});
        applyLibraryChanges(pending);
    }
}

bool TrackTableModel::buildRunning() const
{
    // Set apart when a build or prepared change starts, and equal again when it lands or is
    // skipped for a newer one.
    return m_buildGeneration != m_landedGeneration;
}

TrackIndex &TrackTableModel::mutableIndex()
{
    // A sort may still read the index on a pool thread: change a copy then.
    if (m_index.use_count() > 1)
        m_index = std::make_shared<TrackIndex>(m_index->copyWithRoom(0));
    return *m_index;
}

void TrackTableModel::applyLibraryChanges(const RecordChanges &changes)
{
    if (!m_library || changes.isEmpty())
        return;
    // Queued while there is no index, a build or prepared change runs, or a sliced row change is
    // under way. A reordering makes the queued work a rebuild.
    if (!m_index || buildRunning() || m_rowChange.active()) {
        mergeInto(m_pending, changes);
        m_pendingRebuild = m_pendingRebuild || changes.reordered;
        return;
    }
    if (changes.reordered) {
        rebuild();
        return;
    }
    // Example: 300 tracks added to a library of 200 live ones rebuilds. The same 300 added to 5000
    // live ones are prepared on the pool.
    if (changes.added.size() + changes.changed.size() >= kManyTracks) {
        // More new tracks than there were (a folder adopted): indexed afresh,
        // where equal texts share their sort keys.
        if (changes.added.size() > m_index->liveCount())
            rebuild();
        else
            prepareChanges(changes);
        return;
    }

    // Fewer changes are applied here on the model's thread, in one step.
    TrackIndex &index = mutableIndex();
    // Each id as the library holds it now; a pending merge may name one twice.
    const QList<QUuid> ids = changedIDs(changes);
    std::vector<int> touched;
    std::vector<int> placed;
    QSet<QUuid> edited;
    applyToIndex(index, ids, [this](const QUuid &id) { return m_library->findTrack(id); }, touched, placed, edited);
    // The index asked to be built afresh, so the in-place edits are abandoned.
    if (index.wantsRebuild()) {
        rebuild();
        return;
    }
    std::vector<char> isTouched = touchedSlots(index, touched);
    placeInOrder(index, m_order, isTouched, std::move(placed), m_sort, m_orderCurrent);
    // Under the search the rows were made from, only the touched tracks
    // are looked at again.
    std::vector<int> next = m_searchWanted ? filtered(false) : rowsAfterEdits(isTouched);
    rowsMatchSearch();
    std::vector<char> keep = rowsThatStay(m_rows.whole(), next, int(index.entries().size()));
    RowChange change(m_rows, std::move(next), std::move(keep));
    change.step(*this);
    ++m_rowsVersion;
    rowsTookChanges(change, edited, touched);
}

void TrackTableModel::prepareChanges(const RecordChanges &changes)
{
    // Counted as a build, so buildRunning() is true until it lands and further changes queue. It
    // also makes a running sort stale.
    const quint64 generation = ++m_buildGeneration;
    ++m_sortGeneration;  // a running sort belongs to the old index
    const QList<QUuid> ids = changedIDs(changes);
    const RecordList<Track> snapshot = m_library->tracks();
    const std::shared_ptr<const TrackIndex> index = m_index;
    const TrackSortOrder sort = m_sort;
    const bool orderCurrent = m_orderCurrent;
    const QString lowered = m_lowered;
    // The rows version, search text and sort as they were now; the landing compares them to see
    // what moved on.
    const quint64 rowsVersion = m_rowsVersion;
    QFuture<Prepared> preparing = QtConcurrent::run(
        userInitiatedPool(),
        [ids, snapshot, index, order = m_order, rows = m_rows.whole(), sort, orderCurrent,
         lowered]() mutable {
            // The first record of an id is the one the library finds; the
            // tracks are taken in library order, then the ids that are gone.
            const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
            // When the snapshot holds an id twice, only its first record is used. Example: X at
            // positions 3 and 9 uses position 3.
            QHash<QUuid, const Track *> byID;
            byID.reserve(ids.size());
            QList<QUuid> ordered;
            ordered.reserve(ids.size());
            for (const Track &track : snapshot) {
                if (wanted.contains(track.id) && !byID.contains(track.id)) {
                    byID.insert(track.id, &track);
                    ordered.append(track.id);
                }
            }
            // Ids the snapshot lacks come last. applyToIndex removes them because the lookup finds
            // nothing.
            for (const QUuid &id : ids) {
                if (!byID.contains(id))
                    ordered.append(id);
            }
            Prepared prepared;
            // The copy gets room for every id, in case each one is appended.
            prepared.index = std::make_shared<TrackIndex>(index->copyWithRoom(ordered.size()));
            TrackIndex &next = *prepared.index;
            std::vector<int> touched;
            std::vector<int> placed;
            applyToIndex(next, ordered, [&byID](const QUuid &id) { return byID.value(id, nullptr); }, touched,
                         placed, prepared.edited);
            if (next.wantsRebuild()) {
                prepared.rebuild = true;
                return prepared;
            }
            next.reserveRoom();
            placeInOrder(next, order, touchedSlots(next, touched), std::move(placed), sort, orderCurrent);
            prepared.touched = std::move(touched);
            // Filtered under the search text that was current when the job started.
            prepared.rows = filterRows(next, order, lowered, nullptr);
            prepared.keep = rowsThatStay(rows, prepared.rows, int(next.entries().size()));
            prepared.order = std::move(order);
            return prepared;
        });
    preparing.then(this, [this, generation, sort, orderCurrent, lowered, rowsVersion](Prepared prepared) {
            // A newer build or rebuild started meanwhile, so this result is discarded.
            if (generation != m_buildGeneration) {
            releaseOnPool(std::move(prepared));
            return;
        }
        m_landedGeneration = generation;
        if (prepared.rebuild) {
            releaseOnPool(std::move(prepared));
            rebuild();
            return;
        }
        std::shared_ptr<TrackIndex> old = std::exchange(m_index, std::move(prepared.index));
        releaseOnPool(std::move(old));
        m_order = std::move(prepared.order);
        // The order is current only if it was when the job started and the sort has not changed
        // since.
        m_orderCurrent = orderCurrent && sort == m_sort;
        std::vector<int> next = std::move(prepared.rows);
        std::vector<char> keep = std::move(prepared.keep);
        // The rows changed meanwhile, or the search changed on an index small enough to filter
        // here. The rows are then filtered on this thread from the new order.
        if (rowsVersion != m_rowsVersion
            || (lowered != m_lowered && m_index->liveCount() < searchOnPoolFrom)) {
            // The search or the rows moved on meanwhile.
            next = filtered(false);
            keep = rowsThatStay(m_rows.whole(), next, int(m_index->entries().size()));
            rowsMatchSearch();
        } else if (lowered != m_lowered) {
            // Typed meanwhile: these rows land first, the search follows.
            m_rowsLowered = lowered;
            m_searchWanted = true;
        } else {
            rowsMatchSearch();
        }
        m_changeEdited = std::move(prepared.edited);
        m_changeTouched = std::move(prepared.touched);
        // Applied in time slices, through continueRowChange.
        m_rowChange = RowChange(m_rows, std::move(next), std::move(keep));
        continueRowChange();
    });
}

void TrackTableModel::continueRowChange()
{
    if (!m_rowChange.active())
        return;
    // Each slice runs up to kSliceNs. The rest is re-queued behind pending events with a zero
    // timer.
    if (!m_rowChange.step(*this, kSliceNs)) {
        QTimer::singleShot(0, this, &TrackTableModel::continueRowChange);
        return;
    }
    // The state is cleared before rowsTookChanges, so handlers of its signals see no active row
    // change.
    const RowChange change = std::exchange(m_rowChange, {});
    const QSet<QUuid> edited = std::exchange(m_changeEdited, {});
    const std::vector<int> touched = std::exchange(m_changeTouched, {});
    rowsTookChanges(change, edited, touched);
    // Changes queued during the slices are applied first; then any wanted search starts.
    takePending();
    startSearch();
}

// Finishes an active row change in one step. Unlike continueRowChange, it does not take pending
// changes or start a search.
void TrackTableModel::settleRows()
{
    if (!m_rowChange.active())
        return;
    m_rowChange.step(*this);
    const RowChange change = std::exchange(m_rowChange, {});
    const QSet<QUuid> edited = std::exchange(m_changeEdited, {});
    const std::vector<int> touched = std::exchange(m_changeTouched, {});
    rowsTookChanges(change, edited, touched);
}

void TrackTableModel::rowsTookChanges(const RowChange &change, const QSet<QUuid> &edited,
                                      const std::vector<int> &touched)
{
    ++m_rowsVersion;
    // Rows in place whose fields changed are refreshed. Rows that moved or were inserted were
    // already announced by the row change.
    if (!edited.isEmpty()) {
        // Rows that stayed in place but whose fields changed.
        const std::vector<char> isTouched = touchedSlots(*m_index, touched);
        const auto &entries = m_index->entries();
        for (int row = 0; row < int(m_rows.size()); ++row) {
            const int slot = m_rows[size_t(row)];
            if (isTouched[size_t(slot)] && entries[size_t(slot)].alive) {
                const QModelIndex at = this->index(row);
                Q_EMIT dataChanged(at, at);
            }
        }
    }
    updateMultiDisc(change, touched);
    Q_EMIT countChanged();
    pruneSelection(touched);
    if (!edited.isEmpty())
        Q_EMIT tracksEdited(edited);
    std::vector<int> changed;
    // Above kFewSlots, `m_changedSlots` stays null while contentChanged is emitted. It points to a
    // local vector only during that emission and is reset right after.
    const size_t changes = change.removed().size() + change.inserted().size() + touched.size();
    if (changes <= kFewSlots) {
        changed.reserve(changes);
        for (const std::vector<int> *slots : {&change.removed(), &change.inserted(), &touched})
            changed.insert(changed.end(), slots->begin(), slots->end());
        m_changedSlots = &changed;
    }
    Q_EMIT contentChanged();
    m_changedSlots = nullptr;
    // An order left stale by edits is sorted again here.
    if (!m_orderCurrent && !buildRunning())
        startSort();
}

void TrackTableModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    // Searches match the lowercased text.
    const QString lowered = text.toLower();
    m_searchText = text;
    m_lowered = lowered;
    Q_EMIT searchTextChanged();
    // Without an index, or while a build runs, the landing filters under `m_lowered`.
    if (!m_index || buildRunning())
        return;  // the index filters as it lands
    // From searchOnPoolFrom live tracks on, the search runs on the pool.
    if (m_index->liveCount() >= searchOnPoolFrom) {
        m_searchWanted = true;
        startSearch();
        return;
    }
    // The rows are settled first, so narrowing starts from complete rows.
    settleRows();
    std::vector<int> next = filtered(narrowsRows());
    rowsMatchSearch();
    std::vector<char> keep = rowsThatStay(m_rows.whole(), next, int(m_index->entries().size()));
    RowChange change(m_rows, std::move(next), std::move(keep));
    change.step(*this);
    rowsTookChanges(change, {}, {});
}

// Example: rows made for "be", now "bea". Only rows shown for "be" can still match. Narrowing
// keeps the rows' own order, so it applies only while that order is current.
bool TrackTableModel::narrowsRows() const
{
    // Typing on narrows what is shown: only the rows shown can still pass.
    return !m_rowsLowered.isEmpty() && m_lowered.contains(m_rowsLowered) && m_orderCurrent;
}

void TrackTableModel::rowsMatchSearch()
{
    // Records the text the rows now reflect. A search still wanted is cancelled by bumping its
    // generation, so its result is dropped on landing.
    m_rowsLowered = m_lowered;
    if (m_searchWanted) {
        m_searchWanted = false;
        ++m_searchGeneration;  // a search on the pool is overtaken
    }
}

void TrackTableModel::startSearch()
{
    // Waits for an index, a landed build and a finished row change. Each of those paths calls
    // startSearch again when it ends.
    if (!m_searchWanted || !m_index || buildRunning() || m_rowChange.active())
        return;
    const quint64 generation = ++m_searchGeneration;
    const bool narrowing = narrowsRows();
    const std::shared_ptr<const TrackIndex> index = m_index;
    QFuture<Searched> searching = QtConcurrent::run(
        userInitiatedPool(), [index, narrowing, lowered = m_lowered, current = m_rows.whole(),
                              order = narrowing ? std::vector<int>() : m_order,
                              within = narrowing ? m_shown : std::vector<char>()] {
            Searched searched;
            searched.rows = filterRows(*index, narrowing ? current : order, lowered, narrowing ? &within : nullptr);
            searched.keep = rowsThatStay(current, searched.rows, int(index->entries().size()));
            return searched;
        });
    searching.then(this, [this, generation, lowered = m_lowered, rowsVersion = m_rowsVersion](Searched searched) {
        if (generation != m_searchGeneration) {
            releaseOnPool(std::move(searched));
            return;
        }
        // `m_searchWanted` is still set here, so the new attempt searches from the current rows.
        if (lowered != m_lowered || rowsVersion != m_rowsVersion || buildRunning() || m_rowChange.active()) {
            // The rows moved on meanwhile: looked for again from them.
            releaseOnPool(std::move(searched));
            startSearch();
            return;
        }
        rowsMatchSearch();
        m_rowChange = RowChange(m_rows, std::move(searched.rows), std::move(searched.keep));
        continueRowChange();
    });
}

std::vector<int> TrackTableModel::rowsAfterEdits(const std::vector<char> &isTouched) const
{
    // With no search, the rows are the whole order.
    if (m_lowered.isEmpty())
        return m_order;
    std::vector<int> rows;
    rows.reserve(m_rows.size() + 16);
    for (int slot : m_order) {
        // Untouched slots keep their shown flag. Touched slots are matched against the search
        // again, including newly appended ones beyond `m_shown`.
        const bool shown = isTouched[size_t(slot)] ? m_index->matches(slot, m_lowered)
                                                   : size_t(slot) < m_shown.size() && m_shown[size_t(slot)];
        if (shown)
            rows.push_back(slot);
    }
    return rows;
}

std::vector<int> TrackTableModel::filtered(bool narrowing) const
{
    // Narrowing filters the current rows and passes the shown flags as `within`. Otherwise the
    // whole order is filtered.
    if (narrowing)
        return filterRows(*m_index, m_rows.whole(), m_lowered, &m_shown);
    return filterRows(*m_index, m_order, m_lowered, nullptr);
}

void TrackTableModel::markShown()
{
    // One flag per slot of the index; empty without one.
    m_shown.assign(m_index ? m_index->entries().size() : 0, 0);
    for (int slot : m_rows)
        m_shown[size_t(slot)] = 1;
}

void TrackTableModel::resetRows(std::vector<int> rows)
{
    // Settled first so the reset replaces complete rows.
    settleRows();
    beginResetModel();
    m_rows.assign(std::move(rows));
    ++m_rowsVersion;
    endResetModel();
    updateMultiDisc();
    Q_EMIT countChanged();
    Q_EMIT contentChanged();
}

void TrackTableModel::DiscCount::add(qint64 disc, int by)
{
    // Discs within `small` are counted in the array. Other numbers, negative ones included, go
    // into the hash.
    int &count = disc >= 0 && disc < qint64(small.size()) ? small[size_t(disc)] : other[disc];
    const bool had = count > 0;
    count += by;
    // `distinct` counts discs with a positive count. Example: disc 2 going from 0 to 1 adds one,
    // and going back to 0 subtracts it.
    distinct += int(count > 0) - int(had);
    if (count == 0 && !(disc >= 0 && disc < qint64(small.size())))
        other.remove(disc);
}

void TrackTableModel::updateMultiDisc()
{
    markShown();
    // Every disc shown, counted in slot (memory) order; later changes of
    // the rows keep the count by difference.
    m_discs = {};
    // `m_countedDisc` remembers what each slot contributed, so later changes can subtract it
    // exactly.
    m_countedDisc.assign(m_shown.size(), OptionalInt());
    if (m_index) {
        const auto &discs = m_index->slotDiscs();
        for (size_t slot = 0; slot < m_shown.size(); ++slot) {
            if (m_shown[slot] && discs[slot]) {
                m_countedDisc[slot] = discs[slot];
                m_discs.add(*discs[slot], 1);
            }
        }
    }
    publishMultiDisc(m_discs.distinct > 1);
}

void TrackTableModel::updateMultiDisc(const RowChange &change, const std::vector<int> &touched)
{
    const auto &discs = m_index->slotDiscs();
    const size_t slots = discs.size();
    // Grown to cover slots appended since the last count.
    m_shown.resize(slots, 0);
    m_countedDisc.resize(slots);
    for (int slot : change.removed())
        m_shown[size_t(slot)] = 0;
    for (int slot : change.inserted())
        m_shown[size_t(slot)] = 1;
    // Only removed, inserted and touched slots are re-examined. A slot whose contribution did not
    // change is skipped.
    const auto recount = [&](int slot) {
        const OptionalInt now = m_shown[size_t(slot)] ? discs[size_t(slot)] : OptionalInt();
        OptionalInt &was = m_countedDisc[size_t(slot)];
        if (was == now)
            return;
        if (was)
            m_discs.add(*was, -1);
        if (now)
            m_discs.add(*now, 1);
        was = now;
    };
    for (const std::vector<int> *changed : {&change.removed(), &change.inserted(), &touched})
        for (int slot : *changed)
            recount(slot);
    publishMultiDisc(m_discs.distinct > 1);
}

void TrackTableModel::publishMultiDisc(bool multi)
{
    // Nothing is emitted unless the flag flips.
    if (multi == m_multiDisc)
        return;
    m_multiDisc = multi;
    Q_EMIT multiDiscChanged();
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {NumberRole});
}

void TrackTableModel::sortBy(Column column)
{
    const auto wanted = TrackSortColumn(int(column));
    // Clicking the sorted column flips its direction. Another column starts ascending.
    setSortOrder(TrackSortOrder{wanted, wanted == m_sort.column ? !m_sort.ascending : true});
}

void TrackTableModel::setSortOrder(TrackSortOrder order)
{
    if (order == m_sort)
        return;
    m_sort = order;
    Q_EMIT sortChanged();
    // The order is stale until a sort lands. Without an index, or while a build runs, the landing
    // starts the sort.
    m_orderCurrent = false;
    if (m_index && !buildRunning())
        startSort();
}

QVariantList TrackTableModel::sortState() const
{
    return {int(m_sort.column), m_sort.ascending};
}

void TrackTableModel::setSortState(const QVariantList &state)
{
    if (state.size() != 2)
        return;
    bool ok = false;
    const int column = state[0].toInt(&ok);
    // Columns outside the number…album range, or non-numeric state, are ignored.
    if (!ok || column < int(TrackSortColumn::number) || column > int(TrackSortColumn::album))
        return;
    setSortOrder({TrackSortColumn(column), state[1].toBool()});
}

void TrackTableModel::startSort()
{
    // A sort of this very index into this order is under way already.
    if (m_sortRunning == m_sortGeneration && m_sortingIndex == m_index.get() && m_sortingOrder == m_sort
        && m_sortingLowered == m_rowsLowered)
        return;
    const quint64 generation = ++m_sortGeneration;
    const std::shared_ptr<const TrackIndex> index = m_index;
    const TrackSortOrder sort = m_sort;
    const QString lowered = m_rowsLowered;
    // The running sort is recorded so an identical request does not start another.
    m_sortRunning = generation;
    m_sortingIndex = index.get();
    m_sortingOrder = sort;
    m_sortingLowered = lowered;
    QFuture<Sorted> sorting = QtConcurrent::run(userInitiatedPool(), [index, sort, lowered] {
        Sorted sorted;
        sorted.index = index;
        sorted.order = index->sorted(sort);
        sorted.rows = filterRows(*index, sorted.order, lowered, nullptr);
        return sorted;
    });
    sorting.then(this, [this, generation, sort, lowered](Sorted sorted) {
        // Cleared so that a later request for the same state can sort again.
        if (generation == m_sortRunning)
            m_sortRunning = 0;
        const bool sameIndex = sorted.index == m_index;
        sorted.index.reset();  // a copy held elsewhere would make the next edit copy the index
        // A newer sort was started, or the sort changed, so this order is dropped.
        if (generation != m_sortGeneration || sort != m_sort) {
            releaseOnPool(std::move(sorted));
            return;
        }
        if (!sameIndex) {
            // The library changed meanwhile: sort what it holds now.
            releaseOnPool(std::move(sorted));
            startSort();
            return;
        }
        // The new order is kept even if the rows cannot simply be reordered below.
        m_order = std::move(sorted.order);
        m_orderCurrent = true;
        if (!m_rowChange.active() && lowered == m_rowsLowered && sorted.rows.size() == m_rows.size()) {
            // The same rows in another order: nothing comes or goes, so the
            // grid, the discs and the detail stay as they are.
            beginResetModel();
            std::vector<int> old = m_rows.whole();
            m_rows.assign(std::move(sorted.rows));
            ++m_rowsVersion;
            endResetModel();
            releaseOnPool(std::move(old), std::move(sorted));
            startSearch();
            return;
        }
        releaseOnPool(std::move(sorted));
        // Otherwise the rows are filtered afresh from the new order and the model is reset.
        resetRows(filtered(false));
        rowsMatchSearch();
    });
}

void TrackTableModel::clickRow(int row, int modifiers)
{
    if (!m_index || row < 0 || row >= int(m_rows.size()))
        return;
    const size_t slots = m_index->entries().size();
    const int slot = m_rows[size_t(row)];
    std::vector<char> selection;
    // Shift with a valid anchor selects the rows from the anchor to the click in display order,
    // and leaves the anchor where it was. Control adds that range to the current selection.
    // Example: anchor 2, click 5 selects rows 2 to 5.
    if ((modifiers & kShift) && m_anchorRow >= 0 && m_anchorRow < int(m_rows.size())) {
        if (modifiers & kControl)
            selection = m_selected;
        // Resized in case the index grew since the selection was made.
        selection.resize(slots, 0);
        const int from = std::min(m_anchorRow, row);
        const int to = std::max(m_anchorRow, row);
        for (int r = from; r <= to; ++r)
            selection[size_t(m_rows[size_t(r)])] = 1;
    } else if (modifiers & kControl) {
        selection = m_selected;
        selection.resize(slots, 0);
        // Control alone toggles the clicked slot and moves the anchor to it.
        selection[size_t(slot)] ^= 1;
        m_anchorRow = row;
    } else {
        selection.assign(slots, 0);
        selection[size_t(slot)] = 1;
        m_anchorRow = row;
    }
    // If the selection did not change, no selection signals are emitted.
    if (!takeSelection(std::move(selection))) {
        // The window may have moved on (an album chosen): the row shows again.
        selectedTrackFromSelection();
        return;
    }
    selectionTaken();
    selectedTrackFromSelection();
}

bool TrackTableModel::takeSelection(std::vector<char> selected)
{
    // Resized first, so a selection from a smaller index compares equal when its flags agree.
    m_selected.resize(selected.size(), 0);
    if (selected == m_selected)
        return false;
    m_selected = std::move(selected);
    m_selectedCount = int(std::count(m_selected.begin(), m_selected.end(), char(1)));
    return true;
}

void TrackTableModel::selectionTaken()
{
    ++m_selectionVersion;
    // Every row's SelectedRole is refreshed, and the selection version is bumped for builds in
    // flight.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {SelectedRole});
    Q_EMIT selectionChanged();
}

void TrackTableModel::clearSelection()
{
    // The detail is updated only if something was selected.
    const bool hadSelection = selectionCount() > 0;
    forgetSelection();
    if (hadSelection)
        selectedTrackFromSelection();
}

void TrackTableModel::forgetSelection()
{
    // The anchor is always dropped, even with nothing selected.
    m_anchorRow = -1;
    if (selectionCount() == 0)
        return;
    m_selected.assign(m_selected.size(), 0);
    m_selectedCount = 0;
    m_selectionWaiting.clear();
    selectionTaken();
}

// Selected slots among the touched ones that are no longer alive are dropped.
void TrackTableModel::pruneSelection(const std::vector<int> &touched)
{
    if (m_selectedCount == 0)
        return;
    const auto &entries = m_index->entries();
    int dropped = 0;
    for (int slot : touched) {
        if (isSelected(slot) && !entries[size_t(slot)].alive) {
            m_selected[size_t(slot)] = 0;
            ++dropped;
        }
    }
    if (dropped == 0)
        return;
    m_selectedCount -= dropped;
    ++m_selectionVersion;
    Q_EMIT selectionChanged();
    selectedTrackFromSelection();
}

QSet<QUuid> TrackTableModel::selection() const
{
    const QList<QUuid> ids = selectedIDList();
    return {ids.cbegin(), ids.cend()};
}

QList<QUuid> TrackTableModel::selectedIDList() const
{
    // Without an index, the ids waiting for one are the selection.
    if (!m_index)
        return m_selectionWaiting;
    QList<QUuid> ids;
    ids.reserve(m_selectedCount);
    const auto &entries = m_index->entries();
    for (size_t slot = 0; slot < m_selected.size(); ++slot) {
        if (m_selected[slot])
            ids.append(entries[slot].id);
    }
    return ids;
}

void TrackTableModel::clearDetailWithoutMatches()
{
    // Runs on every contentChanged, and only while a search is entered.
    if (m_lowered.isEmpty() || !m_index)
        return;
    if (!m_rows.empty()) {
        // A track the search hides leaves the detail; the selection stays
        // for when the search is cleared.
        if (!m_windowState || !m_windowState->selectedTrack())
            return;
        const int slot = m_index->slotOf(m_windowState->selectedTrack()->id);
        // The detail's track is not among the shown rows, so the detail is rebuilt from the
        // topmost selected shown row, or cleared.
        if (slot < 0 || size_t(slot) >= m_shown.size() || !m_shown[size_t(slot)])
            selectedTrackFromSelection();
        return;
    }
    // The search shows nothing: the selection, track detail and album are all cleared.
    forgetSelection();
    if (!m_windowState)
        return;
    if (m_windowState->selectedTrack())
        m_windowState->setSelectedTrack(std::nullopt);
    if (m_windowState->selectedAlbum())
        m_windowState->setSelectedAlbum(std::nullopt);
}

QVariant TrackTableModel::keptSelection() const
{
    // Fewer than kManyTracks selected gives a ready future. Otherwise a pool job gets its own copy
    // of the flags and holds the index it reads.
    if (!m_index || m_selectedCount < kManyTracks)
        return QVariant::fromValue(KeptSelection{QtFuture::makeReadyFuture(selectedIDList())});
    // Kept on every click: many ids are written out on the pool.
    return QVariant::fromValue(KeptSelection{QtConcurrent::run(
        userInitiatedPool(), [index = std::shared_ptr<const TrackIndex>(m_index), selected = m_selected] {
            QList<QUuid> ids;
            const auto &entries = index->entries();
            for (size_t slot = 0; slot < selected.size(); ++slot) {
                if (selected[slot])
                    ids.append(entries[slot].id);
            }
            return ids;
        })});
}

void TrackTableModel::restoreSelection(const QVariant &kept)
{
    if (!kept.canConvert<KeptSelection>())
        return;
    const QList<QUuid> ids = kept.value<KeptSelection>().list();
    if (!m_index) {
        // Taken into slots when the index lands.
        if (ids == m_selectionWaiting)
            return;
        m_selectionWaiting = ids;
        m_anchorRow = -1;
        selectionTaken();
        return;
    }
    // Ids no longer alive in the index are dropped. An unchanged selection emits nothing.
    if (!takeSelection(selectedSlots(*m_index, ids)))
        return;
    m_anchorRow = -1;
    selectionTaken();
}

bool TrackTableModel::keptSelectionHolds(const QVariant &kept, const QString &trackID) const
{
    const QUuid id(trackID);
    // A null or unparsable id never matches.
    return !id.isNull() && kept.canConvert<KeptSelection>() && kept.value<KeptSelection>().list().contains(id);
}

void TrackTableModel::selectedTrackFromSelection()
{
    if (!m_windowState)
        return;
    // The topmost selected row in display order.
    const Track *chosen = nullptr;
    // Selected rows hidden by the search are not considered; with none shown, the detail is
    // cleared.
    if (m_selectedCount > 0 && m_index && m_library) {
        for (int slot : m_rows) {
            if (isSelected(slot)) {
                chosen = m_library->findTrack(m_index->entries()[size_t(slot)].id);
                break;
            }
        }
    }
    m_windowState->setSelectedTrack(chosen ? std::optional<Track>(*chosen) : std::nullopt);
}

std::vector<int> TrackTableModel::targetSlotsAt(int row) const
{
    if (!m_index || row < 0 || row >= int(m_rows.size()))
        return {};
    const int clicked = m_rows[size_t(row)];
    // An unselected row targets only itself. A selected row targets every selected row shown, in
    // display order.
    if (!isSelected(clicked))
        return {clicked};
    // Display order, so the playlist takes them as the table shows them.
    std::vector<int> slots;
    slots.reserve(size_t(m_selectedCount));
    for (int slot : m_rows) {
        if (isSelected(slot))
            slots.push_back(slot);
    }
    return slots;
}

QList<QUuid> TrackTableModel::targetsAt(int row) const
{
    return slotIDs(*m_index, targetSlotsAt(row));
}

int TrackTableModel::takeMenuTargets(int row)
{
    std::vector<int> slots = targetSlotsAt(row);
    // Below kManyTracks, the ids are set at once.
    if (slots.size() < size_t(kManyTracks)) {
        m_menuTargets->setIDs(m_index ? slotIDs(*m_index, slots) : QList<QUuid>());
        return m_menuTargets->count();
    }
    // Many ids are written out on the pool; whether a track is one of them
    // is asked of the selection meanwhile.
    const int count = int(slots.size());
    QFuture<QList<QUuid>> listing = QtConcurrent::run(
        userInitiatedPool(), [index = std::shared_ptr<const TrackIndex>(m_index), slots = std::move(slots)] {
            return slotIDs(*index, slots);
        });
    const QPointer<TrackTableModel> model = this;
    // Until the listing lands, a track counts as a target if it is selected and shown when asked.
    // The model is held by QPointer, so the check fails if the model is gone.
    m_menuTargets->setListing(count, [model](const QUuid &id) {
        if (!model || !model->m_index)
            return false;
        const int slot = model->m_index->slotOf(id);
        return slot >= 0 && model->isSelected(slot) && size_t(slot) < model->m_shown.size()
               && model->m_shown[size_t(slot)];
    }, listing);
    return count;
}

QVariantList TrackTableModel::playlistChoices() const
{
    QVariantList choices;
    if (!m_library)
        return choices;
    // Ids are formatted like IdRole, so QML can pass them back to addToPlaylist.
    for (const Playlist &playlist : m_library->playlists()) {
        choices.append(QVariantMap{{QStringLiteral("id"), playlist.id.toString(QUuid::WithoutBraces).toUpper()},
                                   {QStringLiteral("name"), playlist.name}});
    }
    return choices;
}

void TrackTableModel::addToPlaylist(TrackTargets *targets, const QString &playlistID)
{
    if (!targets)
        return;
    // Added once the targets have their ids, which may come from a pool listing.
    targets->whenListed(this, [this, playlist = QUuid(playlistID)](const QList<QUuid> &ids) {
        addToPlaylist(ids, playlist);
    });
}

void TrackTableModel::addToPlaylist(const QList<QUuid> &trackIDs, const QUuid &playlistID)
{
    if (m_library)
        addLater(trackIDs, playlistID);
}

void TrackTableModel::addLater(const QList<QUuid> &trackIDs, const QUuid &playlistID)
{
    const Playlist *playlist = m_library->findPlaylist(playlistID);
    if (!playlist)
        return;
    // Small lists go to the library directly.
    if (trackIDs.size() < kManyTracks) {
        m_library->addTracksToPlaylist(trackIDs, playlistID);
        return;
    }
    // Told apart from the entries on the pool; appended at once unless the
    // playlist changed meanwhile.
    const QList<QUuid> held = playlist->trackIDs;
    // Runs against a copy of the playlist's ids. The same copy is handed back to the library with
    // the result.
    QFuture<QList<QUuid>> telling = QtConcurrent::run(
        userInitiatedPool(), [trackIDs, held] { return Library::idsNotHeld(held, trackIDs); });
    const QPointer<Library> library = m_library;
    // The library is held by QPointer, so nothing is added if it was destroyed meanwhile.
    telling.then(this, [library, playlistID, held](QList<QUuid> adding) {
        if (library)
            library->addTracksToPlaylist(adding, playlistID, held);
        releaseOnPool(std::move(adding));
    });
}

bool TrackTableModel::createPlaylist(const QString &name, TrackTargets *targets)
{
    // No targets, or targets already listed, take the direct path with their ids.
    if (!targets || targets->listed())
        return createPlaylist(name, targets ? targets->ids() : QList<QUuid>());
    // The name is trimmed of spaces and tabs; a blank name creates nothing.
    const QString trimmed = trimSpacesAndTabs(name);
    if (!m_library || trimmed.isEmpty())
        return false;
    // Made now; its tracks follow once listed.
    const QUuid playlist = m_library->createPlaylist(trimmed).id;
    targets->whenListed(this, [this, playlist](const QList<QUuid> &ids) {
        if (m_library)
            addLater(ids, playlist);
    });
    return true;
}

bool TrackTableModel::createPlaylist(const QString &name, const QList<QUuid> &trackIDs)
{
    if (!m_library)
        return false;
    const QString trimmed = trimSpacesAndTabs(name);
    if (trimmed.isEmpty())
        return false;
    // Large lists are added through addLater, after the playlist is created.
    if (trackIDs.size() >= kManyTracks) {
        addLater(trackIDs, m_library->createPlaylist(trimmed).id);
        return true;
    }
    // The playlist is created and filled while one Library::Batch lives, until the function
    // returns.
    Library::Batch batch(*m_library);
    const Playlist playlist = m_library->createPlaylist(trimmed);
    m_library->addTracksToPlaylist(trackIDs, playlist.id);
    return true;
}

} // namespace zelto
