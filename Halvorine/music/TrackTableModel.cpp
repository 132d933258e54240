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

constexpr int kControl = Qt::ControlModifier;
constexpr int kShift = Qt::ShiftModifier;

// Results handed from the pool are moved, never copied: a continuation
// copies a result it can copy, on the window's thread.
struct MoveOnly
{
    MoveOnly() = default;
    MoveOnly(MoveOnly &&) = default;
    MoveOnly &operator=(MoveOnly &&) = default;
};

struct Built : MoveOnly
{
    std::shared_ptr<TrackIndex> index;
    std::vector<int> order;
};

struct Sorted : MoveOnly
{
    std::shared_ptr<const TrackIndex> index;
    std::vector<int> order;
    std::vector<int> rows;  // the order narrowed by the search it was made with
};

struct Searched : MoveOnly
{
    std::vector<int> rows;
    std::vector<char> keep;
};

void mergeInto(RecordChanges &into, const RecordChanges &more)
{
    into.added += more.added;
    into.changed += more.changed;
    into.removed += more.removed;
    into.reordered = into.reordered || more.reordered;
}

// An id as the window passes it around (upper-case, no braces), written at
// once: a menu over every track of a large library writes hundreds of
// thousands.
QString idText(const QUuid &id)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    QString text(36, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    const auto put = [&out](quint64 value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *out++ = kHex[(value >> shift) & 0xf];
    };
    put(id.data1, 8);
    *out++ = u'-';
    put(id.data2, 4);
    *out++ = u'-';
    put(id.data3, 4);
    *out++ = u'-';
    put((quint64(id.data4[0]) << 8) | id.data4[1], 4);
    *out++ = u'-';
    for (int i = 2; i < 8; ++i)
        put(id.data4[i], 2);
    return text;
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
    for (const QUuid &id : ids) {
        const Track *track = find(id);
        const int slot = index.slotOf(id);
        if (!track) {
            if (slot >= 0) {
                index.remove(slot);
                touched.push_back(slot);
            }
        } else if (slot >= 0) {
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
    if (!index.groupsRanked())
        index.rankGroups();
}

std::vector<char> touchedSlots(const TrackIndex &index, const std::vector<int> &touched)
{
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
    std::erase_if(order, [&](int slot) { return isTouched[size_t(slot)] != 0; });
    if (!orderCurrent) {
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
    if (lowered.isEmpty())
        return source;
    const std::vector<char> hits = index.matching(lowered, within);
    std::vector<int> rows;
    rows.reserve(source.size());
    for (int slot : source) {
        if (hits[size_t(slot)])
            rows.push_back(slot);
    }
    return rows;
}

struct Prepared : MoveOnly
{
    std::shared_ptr<TrackIndex> index;
    std::vector<int> order;
    std::vector<int> rows;
    std::vector<char> keep;  // by row as it was: whether it stays in place
    QSet<QUuid> edited;
    std::vector<int> touched;
    bool rebuild = false;
};

} // namespace

TrackTableModel::TrackTableModel(QObject *parent) : QAbstractListModel(parent)
{
    connect(this, &TrackTableModel::contentChanged, this, &TrackTableModel::clearDetailWithoutMatches);
}

TrackTableModel::~TrackTableModel() = default;

int TrackTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QUuid TrackTableModel::idAt(int row) const
{
    if (!m_index || row < 0 || row >= int(m_rows.size()))
        return {};
    return m_index->entries()[size_t(m_rows[size_t(row)])].id;
}

QVariant TrackTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || !m_library)
        return {};
    const QUuid id = idAt(index.row());
    if (role == IdRole)
        return id.toString(QUuid::WithoutBraces).toUpper();
    if (role == SelectedRole)
        return m_selection.contains(id);
    const Track *track = m_library->findTrack(id);
    if (!track)
        return {};
    switch (role) {
    case NumberRole:
        return numberText(*track, m_multiDisc);
    case Qt::DisplayRole:
    case TitleRole:
        return track->title;
    case ArtistRole:
        return track->artist;
    case AlbumRole:
        return track->album;
    case YearRole:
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
    if (!m_declaring)
        rebuild();
}

void TrackTableModel::componentComplete()
{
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
    const quint64 generation = ++m_buildGeneration;
    ++m_sortGeneration;  // a running sort belongs to the old index
    m_pending = {};
    m_pendingRebuild = false;
    if (!m_library) {
        m_landedGeneration = generation;
        const bool wasReady = ready();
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
    const RecordList<Track> snapshot = m_library->tracks();
    const TrackSortOrder sort = m_sort;
    QFuture<Built> building = QtConcurrent::run(userInitiatedPool(), [snapshot, sort] {
        Built built;
        built.index = std::make_shared<TrackIndex>(TrackIndex::build(snapshot));
        built.order = built.index->sorted(sort);
        return built;
    });
    building.then(this, [this, generation, sort](Built built) {
        if (generation != m_buildGeneration)
            return;
        m_landedGeneration = generation;
        settleRows();
        // The rows shown so far, in the new index's slots; ids that are gone
        // get keys of their own above every slot, so they are removed.
        std::shared_ptr<TrackIndex> old = m_index;
        const bool wasReady = old != nullptr;
        const int slots = int(built.index->entries().size());
        int gone = slots;
        m_rows.rekey([&](int slot) {
            const int mapped = old ? built.index->slotOf(old->entries()[size_t(slot)].id) : -1;
            return mapped >= 0 ? mapped : gone++;
        });
        m_index = std::move(built.index);
        if (old)
            releaseOnPool(std::move(old));
        m_order = std::move(built.order);
        m_orderCurrent = sort == m_sort;

        std::vector<int> next = filtered(false);
        rowsMatchSearch();
        std::vector<char> keep = rowsThatStay(m_rows.whole(), next, gone);
        RowChange(m_rows, std::move(next), std::move(keep)).step(*this);
        ++m_rowsVersion;
        updateMultiDisc();
        if (!m_rows.empty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        if (!wasReady)
            Q_EMIT readyChanged();
        Q_EMIT countChanged();
        pruneSelection();
        Q_EMIT contentChanged();

        takePending();
        if (!m_orderCurrent && !buildRunning())
            startSort();
    });
}

void TrackTableModel::takePending()
{
    if (m_pendingRebuild) {
        rebuild();
        return;
    }
    if (!m_pending.isEmpty()) {
        const RecordChanges pending = std::exchange(m_pending, {});
        applyLibraryChanges(pending);
    }
}

bool TrackTableModel::buildRunning() const
{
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
    if (!m_index || buildRunning() || m_rowChange.active()) {
        mergeInto(m_pending, changes);
        m_pendingRebuild = m_pendingRebuild || changes.reordered;
        return;
    }
    if (changes.reordered) {
        rebuild();
        return;
    }
    if (changes.added.size() + changes.changed.size() >= kManyTracks) {
        // More new tracks than there were (a folder adopted): indexed afresh,
        // where equal texts share their sort keys.
        if (changes.added.size() > m_index->liveCount())
            rebuild();
        else
            prepareChanges(changes);
        return;
    }

    TrackIndex &index = mutableIndex();
    // Each id as the library holds it now; a pending merge may name one twice.
    const QList<QUuid> ids = changedIDs(changes);
    std::vector<int> touched;
    std::vector<int> placed;
    QSet<QUuid> edited;
    applyToIndex(index, ids, [this](const QUuid &id) { return m_library->findTrack(id); }, touched, placed, edited);
    if (index.wantsRebuild()) {
        rebuild();
        return;
    }
    std::vector<char> isTouched = touchedSlots(index, touched);
    placeInOrder(index, m_order, isTouched, std::move(placed), m_sort, m_orderCurrent);
    std::vector<int> next = filtered(false);
    rowsMatchSearch();
    std::vector<char> keep = rowsThatStay(m_rows.whole(), next, int(index.entries().size()));
    RowChange change(m_rows, std::move(next), std::move(keep));
    change.step(*this);
    ++m_rowsVersion;
    rowsTookChanges(change, edited, touched);
}

void TrackTableModel::prepareChanges(const RecordChanges &changes)
{
    const quint64 generation = ++m_buildGeneration;
    ++m_sortGeneration;  // a running sort belongs to the old index
    const QList<QUuid> ids = changedIDs(changes);
    const RecordList<Track> snapshot = m_library->tracks();
    const std::shared_ptr<const TrackIndex> index = m_index;
    const TrackSortOrder sort = m_sort;
    const bool orderCurrent = m_orderCurrent;
    const QString lowered = m_lowered;
    const quint64 rowsVersion = m_rowsVersion;
    QFuture<Prepared> preparing = QtConcurrent::run(
        userInitiatedPool(),
        [ids, snapshot, index, order = m_order, rows = m_rows.whole(), sort, orderCurrent,
         lowered]() mutable {
            // The first record of an id is the one the library finds; the
            // tracks are taken in library order, then the ids that are gone.
            const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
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
            for (const QUuid &id : ids) {
                if (!byID.contains(id))
                    ordered.append(id);
            }
            Prepared prepared;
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
            prepared.rows = filterRows(next, order, lowered, nullptr);
            prepared.keep = rowsThatStay(rows, prepared.rows, int(next.entries().size()));
            prepared.order = std::move(order);
            return prepared;
        });
    preparing.then(this, [this, generation, sort, orderCurrent, lowered, rowsVersion](Prepared prepared) {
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
        m_orderCurrent = orderCurrent && sort == m_sort;
        std::vector<int> next = std::move(prepared.rows);
        std::vector<char> keep = std::move(prepared.keep);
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
        m_rowChange = RowChange(m_rows, std::move(next), std::move(keep));
        continueRowChange();
    });
}

void TrackTableModel::continueRowChange()
{
    if (!m_rowChange.active())
        return;
    if (!m_rowChange.step(*this, kSliceNs)) {
        QTimer::singleShot(0, this, &TrackTableModel::continueRowChange);
        return;
    }
    const RowChange change = std::exchange(m_rowChange, {});
    const QSet<QUuid> edited = std::exchange(m_changeEdited, {});
    const std::vector<int> touched = std::exchange(m_changeTouched, {});
    rowsTookChanges(change, edited, touched);
    takePending();
    startSearch();
}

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
    pruneSelection();
    if (!edited.isEmpty())
        Q_EMIT tracksEdited(edited);
    std::vector<int> changed;
    const size_t changes = change.removed().size() + change.inserted().size() + touched.size();
    if (changes <= kFewSlots) {
        changed.reserve(changes);
        for (const std::vector<int> *slots : {&change.removed(), &change.inserted(), &touched})
            changed.insert(changed.end(), slots->begin(), slots->end());
        m_changedSlots = &changed;
    }
    Q_EMIT contentChanged();
    m_changedSlots = nullptr;
    if (!m_orderCurrent && !buildRunning())
        startSort();
}

void TrackTableModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    const QString lowered = text.toLower();
    m_searchText = text;
    m_lowered = lowered;
    Q_EMIT searchTextChanged();
    if (!m_index || buildRunning())
        return;  // the index filters as it lands
    if (m_index->liveCount() >= searchOnPoolFrom) {
        m_searchWanted = true;
        startSearch();
        return;
    }
    settleRows();
    std::vector<int> next = filtered(narrowsRows());
    rowsMatchSearch();
    std::vector<char> keep = rowsThatStay(m_rows.whole(), next, int(m_index->entries().size()));
    RowChange change(m_rows, std::move(next), std::move(keep));
    change.step(*this);
    rowsTookChanges(change, {}, {});
}

bool TrackTableModel::narrowsRows() const
{
    // Typing on narrows what is shown: only the rows shown can still pass.
    return !m_rowsLowered.isEmpty() && m_lowered.contains(m_rowsLowered) && m_orderCurrent;
}

void TrackTableModel::rowsMatchSearch()
{
    m_rowsLowered = m_lowered;
    if (m_searchWanted) {
        m_searchWanted = false;
        ++m_searchGeneration;  // a search on the pool is overtaken
    }
}

void TrackTableModel::startSearch()
{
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

std::vector<int> TrackTableModel::filtered(bool narrowing) const
{
    if (narrowing)
        return filterRows(*m_index, m_rows.whole(), m_lowered, &m_shown);
    return filterRows(*m_index, m_order, m_lowered, nullptr);
}

void TrackTableModel::markShown()
{
    m_shown.assign(m_index ? m_index->entries().size() : 0, 0);
    for (int slot : m_rows)
        m_shown[size_t(slot)] = 1;
}

void TrackTableModel::resetRows(std::vector<int> rows)
{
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
    int &count = disc >= 0 && disc < qint64(small.size()) ? small[size_t(disc)] : other[disc];
    const bool had = count > 0;
    count += by;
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
    m_shown.resize(slots, 0);
    m_countedDisc.resize(slots);
    for (int slot : change.removed())
        m_shown[size_t(slot)] = 0;
    for (int slot : change.inserted())
        m_shown[size_t(slot)] = 1;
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
    setSortOrder(TrackSortOrder{wanted, wanted == m_sort.column ? !m_sort.ascending : true});
}

void TrackTableModel::setSortOrder(TrackSortOrder order)
{
    if (order == m_sort)
        return;
    m_sort = order;
    Q_EMIT sortChanged();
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
        if (generation == m_sortRunning)
            m_sortRunning = 0;
        const bool sameIndex = sorted.index == m_index;
        sorted.index.reset();  // a copy held elsewhere would make the next edit copy the index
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
        resetRows(filtered(false));
        rowsMatchSearch();
    });
}

void TrackTableModel::clickRow(int row, int modifiers)
{
    const QUuid id = idAt(row);
    if (id.isNull())
        return;
    QSet<QUuid> selection;
    if ((modifiers & kShift) && m_anchorRow >= 0 && m_anchorRow < int(m_rows.size())) {
        if (modifiers & kControl)
            selection = m_selection;
        const int from = std::min(m_anchorRow, row);
        const int to = std::max(m_anchorRow, row);
        selection.reserve(selection.size() + (to - from + 1));
        for (int r = from; r <= to; ++r)
            selection.insert(idAt(r));
    } else if (modifiers & kControl) {
        selection = m_selection;
        if (!selection.remove(id))
            selection.insert(id);
        m_anchorRow = row;
    } else {
        selection.insert(id);
        m_anchorRow = row;
    }
    if (selection == m_selection) {
        // The window may have moved on (an album chosen): the row shows again.
        selectedTrackFromSelection();
        return;
    }
    m_selection = std::move(selection);
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {SelectedRole});
    Q_EMIT selectionChanged();
    selectedTrackFromSelection();
}

void TrackTableModel::clearSelection()
{
    const bool hadSelection = !m_selection.isEmpty();
    forgetSelection();
    if (hadSelection)
        selectedTrackFromSelection();
}

void TrackTableModel::forgetSelection()
{
    m_anchorRow = -1;
    if (m_selection.isEmpty())
        return;
    m_selection.clear();
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {SelectedRole});
    Q_EMIT selectionChanged();
}

void TrackTableModel::pruneSelection()
{
    if (!m_library || m_selection.isEmpty())
        return;
    const qsizetype before = m_selection.size();
    m_selection.removeIf([this](const QUuid &id) { return m_library->findTrack(id) == nullptr; });
    if (m_selection.size() == before)
        return;
    Q_EMIT selectionChanged();
    selectedTrackFromSelection();
}

void TrackTableModel::clearDetailWithoutMatches()
{
    if (m_lowered.isEmpty() || !m_index)
        return;
    if (!m_rows.empty()) {
        // A track the search hides leaves the detail; the selection stays
        // for when the search is cleared.
        if (!m_windowState || !m_windowState->selectedTrack())
            return;
        const int slot = m_index->slotOf(m_windowState->selectedTrack()->id);
        if (slot < 0 || size_t(slot) >= m_shown.size() || !m_shown[size_t(slot)])
            selectedTrackFromSelection();
        return;
    }
    forgetSelection();
    if (!m_windowState)
        return;
    if (m_windowState->selectedTrack())
        m_windowState->setSelectedTrack(std::nullopt);
    if (m_windowState->selectedAlbum())
        m_windowState->setSelectedAlbum(std::nullopt);
}

QStringList TrackTableModel::selectedIDs() const
{
    QStringList ids;
    for (const QUuid &id : m_selection)
        ids.append(id.toString(QUuid::WithoutBraces).toUpper());
    return ids;
}

void TrackTableModel::restoreSelection(const QStringList &ids)
{
    QSet<QUuid> selection;
    for (const QString &text : ids) {
        const QUuid id(text);
        if (!id.isNull() && (!m_library || m_library->findTrack(id)))
            selection.insert(id);
    }
    if (selection == m_selection)
        return;
    m_selection = std::move(selection);
    m_anchorRow = -1;
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {SelectedRole});
    Q_EMIT selectionChanged();
}

void TrackTableModel::selectedTrackFromSelection()
{
    if (!m_windowState)
        return;
    // The topmost selected row in display order.
    const Track *chosen = nullptr;
    if (!m_selection.isEmpty() && m_index && m_library) {
        for (int slot : m_rows) {
            const QUuid &id = m_index->entries()[size_t(slot)].id;
            if (m_selection.contains(id)) {
                chosen = m_library->findTrack(id);
                break;
            }
        }
    }
    m_windowState->setSelectedTrack(chosen ? std::optional<Track>(*chosen) : std::nullopt);
}

QStringList TrackTableModel::menuTargets(int row) const
{
    const QUuid clicked = idAt(row);
    if (clicked.isNull())
        return {};
    QStringList ids;
    if (m_selection.contains(clicked)) {
        ids.reserve(m_selection.size());
        // Display order, so the playlist takes them as the table shows them.
        for (int slot : m_rows) {
            const QUuid &id = m_index->entries()[size_t(slot)].id;
            if (m_selection.contains(id))
                ids.append(idText(id));
        }
        return ids;
    }
    return {clicked.toString(QUuid::WithoutBraces).toUpper()};
}

QVariantList TrackTableModel::playlistChoices() const
{
    QVariantList choices;
    if (!m_library)
        return choices;
    for (const Playlist &playlist : m_library->playlists()) {
        choices.append(QVariantMap{{QStringLiteral("id"), playlist.id.toString(QUuid::WithoutBraces).toUpper()},
                                   {QStringLiteral("name"), playlist.name}});
    }
    return choices;
}

namespace {
QList<QUuid> uuids(const QStringList &texts)
{
    QList<QUuid> ids;
    for (const QString &text : texts) {
        const QUuid id(text);
        if (!id.isNull())
            ids.append(id);
    }
    return ids;
}
} // namespace

void TrackTableModel::addToPlaylist(const QStringList &trackIDs, const QString &playlistID)
{
    if (m_library)
        addLater(trackIDs, QUuid(playlistID));
}

void TrackTableModel::addLater(const QStringList &trackIDs, const QUuid &playlistID)
{
    const Playlist *playlist = m_library->findPlaylist(playlistID);
    if (!playlist)
        return;
    if (trackIDs.size() < kManyTracks) {
        m_library->addTracksToPlaylist(uuids(trackIDs), playlistID);
        return;
    }
    // Read and told apart from the entries on the pool; appended at once
    // unless the playlist changed meanwhile.
    const QList<QUuid> held = playlist->trackIDs;
    QFuture<QList<QUuid>> telling = QtConcurrent::run(
        userInitiatedPool(), [trackIDs, held] { return Library::idsNotHeld(held, uuids(trackIDs)); });
    const QPointer<Library> library = m_library;
    telling.then(this, [library, playlistID, held](QList<QUuid> adding) {
        if (library)
            library->addTracksToPlaylist(adding, playlistID, held);
        releaseOnPool(std::move(adding));
    });
}

bool TrackTableModel::createPlaylist(const QString &name, const QStringList &trackIDs)
{
    if (!m_library)
        return false;
    const QString trimmed = trimSpacesAndTabs(name);
    if (trimmed.isEmpty())
        return false;
    if (trackIDs.size() >= kManyTracks) {
        addLater(trackIDs, m_library->createPlaylist(trimmed).id);
        return true;
    }
    Library::Batch batch(*m_library);
    const Playlist playlist = m_library->createPlaylist(trimmed);
    m_library->addTracksToPlaylist(uuids(trackIDs), playlist.id);
    return true;
}

} // namespace zelto
