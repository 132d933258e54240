/*
 * Lists one podcast's episodes newest first, through a filter, as a Qt list model whose rows are
 * integer keys into per-key date, place and shown tables. A full sort builds an Order from a
 * snapshot of the library, either in the calling thread or on the user-initiated pool. land then
 * turns the visible rows into the order's rows by difference, in time slices. Library changes
 * gather in m_pending; small ones are applied row by row in applyPending, while reorders and large
 * batches trigger another sort. Every sort and clear raises a generation counter, which drops
 * queued sort results and landing slices that a newer one overtook.
 */
#include "podcasts/EpisodeListModel.h"

#include "Clock.h"
#include "Concurrency.h"
#include "podcasts/EpisodePresentation.h"
#include "podcasts/PodcastArtworkProvider.h"
#include "shell/RowDiff.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QtConcurrent>

#include <algorithm>
#include <exception>

namespace zelto {

namespace {

// Upper-case hex without braces, the form QML hands back to rowOf, select and the actions.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Episodes entering, leaving or moving in the list one at a time: each moves
// the rows below it. More than this in one go are sorted again instead.
constexpr int kInPlaceLimit = 100;

// The filter test shared by the sort, which runs on a pool thread, and by keeps; it reads only the
// episode it is given.
bool keptBy(EpisodeListModel::Filter filter, const StoredEpisode &episode)
{
    switch (filter) {
    case EpisodeListModel::Filter::All:
        return true;
    case EpisodeListModel::Filter::Downloaded:
        return episode.downloadState == DownloadState::downloaded;
    case EpisodeListModel::Filter::Unplayed:
        return !episode.isPlayed;
    }
    return true;
}

} // namespace

// A podcast's episodes sorted from a copy of the library's, with keys of
// their own: the newest is key 0, and so on; the ids shown when the sort
// began follow, so the rows can change into the new ones by difference.
// Places are stored order, which settles equal dates.
struct EpisodeListModel::Order
{
    RowKeys keys;
    std::vector<Date> dates;
    std::vector<qint64> places;
    std::vector<char> shown;
    std::vector<int> rows;
    std::vector<int> before;
    int total = 0;

    // Key i is the i-th newest episode, so rows holds the kept keys in ascending order. Ids shown
    // before that are no longer in the podcast get keys after these, with date 0, place -1 and
    // shown 0, so the landing can still name them. Example: three sorted episodes and one shown id
    // that left give keys 0 to 2 plus key 3, with total 3.
    static Order sort(const RecordList<StoredEpisode> &episodes, const QUuid &podcastID, Filter filter,
                      const std::vector<QUuid> &shownBefore)
    {
        Order order;
        const std::vector<Library::PlacedEpisode> sorted = Library::newestFirst(episodes, podcastID);
        order.total = int(sorted.size());
        // Room for the shown ids too, since any of them may need a key of its own.
        const size_t reserve = sorted.size() + shownBefore.size();
        order.dates.reserve(reserve);
        order.places.reserve(reserve);
        order.shown.reserve(reserve);
        order.rows.reserve(sorted.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
            const StoredEpisode &episode = *sorted[i].record;
            order.keys.keyOf(episode.id);
            order.dates.push_back(episode.publishDate);
            order.places.push_back(qint64(sorted[i].place));
            const bool kept = keptBy(filter, episode);
            order.shown.push_back(kept);
            if (kept)
                order.rows.push_back(int(i));
        }
        order.before.reserve(shownBefore.size());
        for (const QUuid &id : shownBefore) {
            const int key = order.keys.keyOf(id);
            // A new key equals the current table size; an id already sorted keeps its key and
            // needs no new entry.
            if (size_t(key) == order.dates.size()) {
                order.dates.push_back(0);
                order.places.push_back(-1);
                order.shown.push_back(0);
            }
            order.before.push_back(key);
        }
        return order;
    }
};

EpisodeListModel::EpisodeListModel(QObject *parent) : QAbstractListModel(parent)
{
    // "Updated … ago" stays current while it is on screen.
    m_clockTick.setInterval(30 * 1000);
    connect(&m_clockTick, &QTimer::timeout, this, &EpisodeListModel::updatedTextChanged);
    m_clockTick.start();
}

EpisodeListModel::~EpisodeListModel()
{
    // A large podcast's lookups take milliseconds to free.
    releaseOnPool(std::move(m_keys), std::move(m_rows), std::move(m_dateOfKey), std::move(m_placeOfKey),
                  std::move(m_shownOfKey), std::move(m_landing));
}

int EpisodeListModel::rowCount(const QModelIndex &parent) const
{
    // Rows passed during a landing still count, so the view keeps seeing them until they are moved
    // back into m_rows.
    return parent.isValid() ? 0 : int(m_rows.size() + m_passed.size());
}

QUuid EpisodeListModel::idAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    if (size_t(row) < m_rows.size())
        return m_keys.idOf(m_rows[size_t(row)]);
    // Rows past m_rows are the passed ones, stored last-first. Example: with 3 keys in m_rows and
    // m_passed holding 9 then 7, row 3 is key 7 and row 4 is key 9.
    return m_keys.idOf(m_passed[m_passed.size() - 1 - (size_t(row) - m_rows.size())]);
}

std::optional<double> EpisodeListModel::fraction(const QUuid &id) const
{
    const auto found = m_progress.constFind(id);
    return found == m_progress.cend() ? std::nullopt : std::optional<double>(*found);
}

QVariant EpisodeListModel::data(const QModelIndex &index, int role) const
{
    const QUuid id = idAt(index.row());
    // Every role reads the library's record now, so a row whose episode has left the library
    // yields no data.
    const StoredEpisode *episode = m_library ? m_library->findEpisode(id) : nullptr;
    if (!episode)
        return {};
    switch (role) {
    case IdRole:
        return idText(episode->id);
    case TitleRole:
        return episode->title();
    case DateRole:
        return episodeDateText(episode->publishDate);
    case DurationRole:
        return episodeDurationText(episode->duration);
    case PlayedRole:
        return episode->isPlayed;
    case FormRole:
        return int(downloadForm(*m_library, *episode));
    case ProgressRole:
        // m_progress is the snapshot from the last progress signal, the same one progressChanged
        // compares against.
        return fraction(id).value_or(0.0);
    case TooltipRole:
        return downloadTooltip(*m_library, *episode);
    default:
        return {};
    }
}

QHash<int, QByteArray> EpisodeListModel::roleNames() const
{
    return {{IdRole, "episodeId"},     {TitleRole, "title"},        {DateRole, "dateText"},
            {DurationRole, "durationText"}, {PlayedRole, "played"}, {FormRole, "form"},
            {ProgressRole, "progress"},  {TooltipRole, "tooltip"}};
}

void EpisodeListModel::setLibrary(Library *library)
{
    if (library == m_library)
        return;
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    // The old library's progress must not color rows of the new one; it is refilled from the new
    // library.
    m_progress.clear();
    if (library) {
        connect(library, &Library::episodeRowsChanged, this, &EpisodeListModel::episodesChanged);
        connect(library, &Library::podcastsChanged, this, &EpisodeListModel::podcastChanged);
        // A refresh sets the fetch time: the line follows at once, not at the next tick.
        connect(library, &Library::podcastsChanged, this, &EpisodeListModel::updatedTextChanged);
        connect(library, &Library::downloadProgressChanged, this, &EpisodeListModel::progressChanged);
        m_progress = library->downloadProgress();
    }
    // An absent library or podcast id sorts an empty snapshot, which removes every row.
    sortRows();
    Q_EMIT libraryChanged();
    Q_EMIT podcastChanged();
}

void EpisodeListModel::setWindowState(WindowState *state)
{
    if (state == m_windowState)
        return;
    m_windowState = state;
    Q_EMIT windowStateChanged();
}

QString EpisodeListModel::podcastId() const
{
    return m_podcast.id.isNull() ? QString() : idText(m_podcast.id);
}

void EpisodeListModel::setPodcastId(const QString &id)
{
    // An id the library does not hold still becomes the podcast, blank but for its id;
    // currentPodcast reads the library's record once it holds one.
    const QUuid uuid(id);
    if (uuid == m_podcast.id)
        return;
    const Podcast *found = m_library ? m_library->findPodcast(uuid) : nullptr;
    Podcast podcast = found ? *found : Podcast{};
    podcast.id = uuid;
    setPodcast(podcast);
}

void EpisodeListModel::setPodcast(const Podcast &podcast)
{
    const bool another = podcast.id != m_podcast.id;
    m_podcast = podcast;
    // Another podcast's rows go at once, not when this one's are sorted.
    if (another)
        clearRows();
    sortRows();
    Q_EMIT podcastChanged();
    Q_EMIT updatedTextChanged();
}

void EpisodeListModel::setFilter(Filter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    sortRows();
    Q_EMIT filterChanged();
}

Podcast EpisodeListModel::currentPodcast() const
{
    const Podcast *stored = m_library ? m_library->findPodcast(m_podcast.id) : nullptr;
    return stored ? *stored : m_podcast;
}

QString EpisodeListModel::countText() const
{
    // No count is shown until a landing has finished, so a half-landed list never shows a number.
    return m_counted ? episodeCountText(m_total) : QString();
}

QString EpisodeListModel::artworkSource() const
{
    return podcastArtworkSource(currentPodcast().artworkURL);
}

QString EpisodeListModel::updatedText() const
{
    const std::optional<Date> fetched = currentPodcast().lastFetched;
    // The date is read at each call; the 30 second tick and podcastsChanged make QML read it
    // again.
    return fetched ? zelto::updatedText(*fetched, currentDate()) : QString();
}

QString EpisodeListModel::feedCutText() const
{
    if (!currentPodcast().feedCut)
        return {};
    return QStringLiteral("Part of this feed was left out: it holds more episodes, or longer notes, than Halvorine "
                          "keeps for one podcast.");
}

QString EpisodeListModel::emptyTitle() const
{
    switch (m_filter) {
    case Filter::All:
        return QStringLiteral("No Episodes");
    case Filter::Downloaded:
        return QStringLiteral("No Downloaded Episodes");
    case Filter::Unplayed:
        return QStringLiteral("No Unplayed Episodes");
    }
    return {};
}

QString EpisodeListModel::emptyDescription() const
{
    return m_filter == Filter::All ? QStringLiteral("Refresh the feed to load episodes.")
                                   : QStringLiteral("Change the filter to see more episodes.");
}

bool EpisodeListModel::keeps(const StoredEpisode &episode) const
{
    return keptBy(m_filter, episode);
}

// Newer date first, and on equal dates the lower stored place first. Keys of ids outside the
// podcast carry date 0 and place -1.
bool EpisodeListModel::above(int a, int b) const
{
    const Date da = m_dateOfKey[size_t(a)];
    const Date db = m_dateOfKey[size_t(b)];
    return da > db || (da == db && m_placeOfKey[size_t(a)] < m_placeOfKey[size_t(b)]);
}

int EpisodeListModel::rowOfKey(int key) const
{
    // A key flagged as not shown gives -1 without a search; otherwise lower_bound relies on m_rows
    // being sorted by above.
    if (key < 0 || !m_shownOfKey[size_t(key)])
        return -1;
    const auto at =
        std::lower_bound(m_rows.cbegin(), m_rows.cend(), key, [this](int row, int k) { return above(row, k); });
    if (at != m_rows.cend() && *at == key)
        return int(at - m_rows.cbegin());
    // Dates that do not compare (not a number) leave the order unsearchable.
    const auto found = std::find(m_rows.cbegin(), m_rows.cend(), key);
    return found == m_rows.cend() ? -1 : int(found - m_rows.cbegin());
}

void EpisodeListModel::setTotal(int total)
{
    if (total == m_total)
        return;
    m_total = total;
    Q_EMIT countChanged();
}

// m_sorting also makes episodesChanged keep every id and hold off applying, since keys and rows
// are in flux.
void EpisodeListModel::setSorting(bool sorting)
{
    if (sorting == m_sorting)
        return;
    m_sorting = sorting;
    Q_EMIT readyChanged();
}

void EpisodeListModel::clearRows()
{
    // Raising the generation first keeps a queued sort result or landing slice from landing on the
    // cleared rows.
    ++m_generation;
    stopLanding();
    // stopLanding has put the passed rows back into m_rows, so one removal covers every row the
    // view holds.
    if (!m_rows.empty()) {
        beginRemoveRows({}, 0, int(m_rows.size()) - 1);
        releaseOnPool(std::exchange(m_rows, {}));
        endRemoveRows();
    }
    releaseOnPool(std::exchange(m_keys, {}), std::exchange(m_dateOfKey, {}), std::exchange(m_placeOfKey, {}),
                  std::exchange(m_shownOfKey, {}));
    // Place numbering and count start again for the next podcast; the count stays hidden until its
    // sort lands.
    m_nextPlace = 0;
    m_pending = {};
    m_redraw.clear();
    m_counted = false;
    m_total = 0;
    Q_EMIT countChanged();
}

void EpisodeListModel::sortRows()
{
    // Any queued sort result or landing slice with an older generation is dropped from here on.
    const quint64 generation = ++m_generation;
    stopLanding();
    // The sort reads the library as it is now; what changed only needs drawing again.
    m_redraw.unite(m_pending.changed);
    m_pending = {};
    // The ids shown now, so the new order can name the rows the view still holds.
    std::vector<QUuid> shown;
    shown.reserve(m_rows.size());
    for (int key : m_rows)
        shown.push_back(m_keys.idOf(key));
    const RecordList<StoredEpisode> episodes =
        m_library && !m_podcast.id.isNull() ? m_library->episodes() : RecordList<StoredEpisode>();
    // Up to sortHereLimit episodes the sort runs in this call; only the landing may then be split
    // into slices.
    if (episodes.size() <= sortHereLimit) {
        land(std::make_shared<Order>(Order::sort(episodes, m_podcast.id, m_filter, shown)));
        return;
    }
    setSorting(true);
    // The lambda holds the snapshot, podcast id, filter and shown ids by value, so later changes
    // to the model do not reach the running sort.
    QFuture<std::shared_ptr<Order>> sorting = QtConcurrent::run(
        userInitiatedPool(), [episodes, id = m_podcast.id, filter = m_filter, shown = std::move(shown)] {
            return std::make_shared<Order>(Order::sort(episodes, id, filter, shown));
        });
    // Queued again: a sort that ended before this line would otherwise land
    // inside this call.
    sorting.then(this, [this, generation](std::shared_ptr<Order> order) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, order = std::move(order)]() mutable {
                if (generation == m_generation)
                    land(order);
                // This reference to the order is freed on the pool whether it landed or was
                // overtaken.
                releaseOnPool(std::move(order));
            },
            Qt::QueuedConnection);
    });
}

// The rows change into the order's from the bottom up, removing the runs
// that leave, then from the top down, inserting the runs that enter. The
// rows passed wait in m_passed, last first, so no step moves the rows behind
// it; and the steps are taken a slice at a time, so thousands of runs never
// hold the window.
struct EpisodeListModel::Landing
{
    std::shared_ptr<Order> order;
    std::vector<char> stays;  // by row when the landing began
    int removing = 0;         // the next row to look at, going up
    size_t inserting = 0;     // the next row of the order, going down
};

// Takes over the order's key tables and starts the sliced landing; the old tables are freed on the
// pool.
void EpisodeListModel::land(std::shared_ptr<Order> order)
{
    // The rows shown, named in the order's keys: nothing moves yet.
    RowKeys keys = std::exchange(m_keys, std::move(order->keys));
    std::vector<int> rows = std::exchange(m_rows, std::move(order->before));
    std::vector<Date> dates = std::exchange(m_dateOfKey, std::move(order->dates));
    std::vector<qint64> places = std::exchange(m_placeOfKey, std::move(order->places));
    // Shown flags are rebuilt for the rows the view holds, not the order's; the order's flags
    // replace them only when the landing ends and m_rows matches its rows.
    std::vector<char> shown = std::exchange(m_shownOfKey, std::vector<char>(size_t(m_keys.limit()), 0));
    for (int key : m_rows)
        m_shownOfKey[size_t(key)] = 1;
    releaseOnPool(std::move(keys), std::move(rows), std::move(dates), std::move(places), std::move(shown));

    const int n = int(m_rows.size());
    auto landing = std::make_unique<Landing>();
    // The insert phase matches these staying rows, in the same order, against the new rows.
    landing->stays = rowsThatStay(m_rows, order->rows, m_keys.limit());
    landing->removing = n - 1;
    landing->order = std::move(order);
    m_passed.reserve(size_t(n));
    m_landing = std::move(landing);
    continueLanding();
}

void EpisodeListModel::continueLanding()
{
    const qint64 sliceMs = landingSliceMs;
    QElapsedTimer slice;
    slice.start();
    Landing &landing = *m_landing;
    // The clock is read only every 1024th step; each remove or insert batch also reads it.
    auto due = [&slice, sliceMs, steps = 0]() mutable { return (++steps & 1023) == 0 && slice.elapsed() >= sliceMs; };
    // Continues in a later event loop turn unless a sort or clear raised the generation meanwhile;
    // m_sorting stays true in between so changes wait in m_pending.
    const auto later = [this] {
        setSorting(true);
        QTimer::singleShot(0, this, [this, generation = m_generation] {
            if (generation == m_generation && m_landing)
                continueLanding();
        });
    };
    while (landing.removing >= 0) {
        const int end = landing.removing;
        // A staying row moves to m_passed without any signal; the view still finds it through
        // idAt.
        if (landing.stays[size_t(end)]) {
            m_passed.push_back(m_rows.back());
            m_rows.pop_back();
            --landing.removing;
        } else {
            int begin = end;
            while (begin > 0 && !landing.stays[size_t(begin - 1)])
                --begin;
            // Everything below end was passed or removed, so m_rows ends at end and the view's
            // rows begin to end are exactly these keys.
            beginRemoveRows({}, begin, end);
            m_rows.resize(size_t(begin));
            endRemoveRows();
            landing.removing = begin - 1;
            if (slice.elapsed() >= sliceMs)
                return later();
        }
        if (due())
            return later();
    }
    const std::vector<int> &next = landing.order->rows;
    m_rows.reserve(next.size());
    while (landing.inserting < next.size()) {
        const size_t i = landing.inserting;
        // m_passed.back() is the topmost row still waiting; when it is the next new row it rejoins
        // m_rows without a signal.
        if (!m_passed.empty() && m_passed.back() == next[i]) {
            m_rows.push_back(m_passed.back());
            m_passed.pop_back();
            ++landing.inserting;
        } else {
            size_t end = i;
            // The run stops at the next passed row, so it goes in just above every row still
            // passed, at view row m_rows.size().
            while (end < next.size() && !(!m_passed.empty() && m_passed.back() == next[end]))
                ++end;
            const int first = int(m_rows.size());
            beginInsertRows({}, first, first + int(end - i) - 1);
            m_rows.insert(m_rows.end(), next.begin() + qsizetype(i), next.begin() + qsizetype(end));
            endInsertRows();
            landing.inserting = end;
            if (slice.elapsed() >= sliceMs)
                return later();
        }
        if (due())
            return later();
    }

    const std::unique_ptr<Landing> landed = std::move(m_landing);
    Order &order = *landed->order;
    // m_rows now equals the order's rows, so its shown flags apply.
    m_shownOfKey = std::move(order.shown);
    // Appended episodes are numbered after every sorted one.
    m_nextPlace = order.total;
    m_counted = true;
    m_total = order.total;
    // Also when the number holds: the list finds its chosen row again by it.
    Q_EMIT countChanged();
    setSorting(false);
    redraw(std::exchange(m_redraw, {}));
    // Changes gathered while sorting are applied now that keys and rows agree.
    if (!m_pending.touched.isEmpty() || m_pending.reordered)
        applyPending();
}

// No model signal is needed, because rowCount and idAt already counted the passed rows beneath
// m_rows.
void EpisodeListModel::stopLanding()
{
    if (!m_landing)
        return;
    // The same rows in one list again; the next landing starts from them.
    m_rows.insert(m_rows.end(), m_passed.rbegin(), m_passed.rend());
    m_passed.clear();
    releaseOnPool(std::move(m_landing));
}

void EpisodeListModel::redraw(const QSet<QUuid> &ids)
{
    for (const QUuid &id : ids) {
        // Ids without a key, or not shown, give -1 and are skipped.
        const int row = rowOfKey(m_keys.find(id));
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row));
    }
}

void EpisodeListModel::episodesChanged(const RecordChanges &changes)
{
    if (!m_library || m_podcast.id.isNull())
        return;
    // ours reads the library now, so an episode moved to another podcast counts as not ours.
    const auto ours = [this](const QUuid &id) {
        const StoredEpisode *episode = m_library->findEpisode(id);
        return episode && episode->podcastID == m_podcast.id;
    };
    // While a sort runs the keys are not those of its rows: every id is kept
    // for when it lands.
    const auto known = [this](const QUuid &id) {
        const int key = m_keys.find(id);
        // A place of 0 or more means the episode was in this podcast at the last sort or change; a
        // shown key counts even without one.
        return m_sorting || (key >= 0 && (m_placeOfKey[size_t(key)] >= 0 || m_shownOfKey[size_t(key)]));
    };
    Pending &pending = m_pending;
    pending.reordered = pending.reordered || changes.reordered;
    bool arrived = false;
    // Additions for other podcasts are ignored unless their id is known here.
    for (const QUuid &id : changes.added) {
        if (ours(id)) {
            arrived = true;
            pending.touched.insert(id);
        } else if (known(id)) {
            pending.touched.insert(id);
        }
    }
    for (const QUuid &id : changes.removed) {
        if (known(id))
            pending.touched.insert(id);
    }
    // Changed ids also go to m_changed, so a full sort that absorbs them still draws their rows
    // again.
    for (const QUuid &id : changes.changed) {
        if (known(id) || ours(id)) {
            pending.touched.insert(id);
            pending.changed.insert(id);
        }
    }
    if (arrived) {
        // An episode appended to the library comes after every stored one of
        // its date. The survivors of the additions are the library's last
        // records exactly when all of them were appended.
        QSet<const StoredEpisode *> present;
        for (const QUuid &id : changes.added) {
            if (const StoredEpisode *episode = m_library->findEpisode(id))
                present.insert(episode);
        }
        const RecordList<StoredEpisode> &all = m_library->episodes();
        // Example: two additions that are the library's last two records leave left at 0 and count
        // as appended; if one sits earlier, the walk breaks with left at 1.
        qsizetype left = present.size();
        auto it = all.cend();
        QList<QUuid> appended;
        while (left > 0 && it != all.cbegin()) {
            --it;
            if (!present.contains(&*it))
                break;
            if (it->podcastID == m_podcast.id)
                appended.prepend(it->id);
            --left;
        }
        if (left > 0)
            pending.reordered = true;  // placed among the stored ones: sorted again
        else
            pending.appended.append(appended);
    }
    // While sorting, everything waits for the landing to end.
    if (!m_sorting && (!pending.touched.isEmpty() || pending.reordered))
        applyPending();
}

void EpisodeListModel::applyPending()
{
    Pending pending = std::exchange(m_pending, {});
    // The pending set is put back so sortRows moves its changed ids into m_redraw.
    if (pending.reordered) {
        m_pending = std::move(pending);
        sortRows();
        return;
    }
    const auto keyOf = [this](const QUuid &id) { return m_keys.find(id); };
    const auto place = [this](int key) { return key < 0 ? -1 : m_placeOfKey[size_t(key)]; };
    QHash<QUuid, qint64> newPlaces;
    // Appended episodes take places in library order, after every known one.
    for (const QUuid &id : std::as_const(pending.appended))
        newPlaces.insert(id, m_nextPlace++);

    // First whether one at a time will do.
    int moves = 0;
    // This pass only counts: an episode that stays put or stays hidden costs nothing, and any
    // other costs one row move.
    for (const QUuid &id : std::as_const(pending.touched)) {
        const StoredEpisode *episode = m_library->findEpisode(id);
        const bool ours = episode && episode->podcastID == m_podcast.id;
        const int key = keyOf(id);
        const bool shown = key >= 0 && m_shownOfKey[size_t(key)];
        if (ours && place(key) < 0 && !newPlaces.contains(id)) {
            moves = kInPlaceLimit + 1;  // came from another podcast: its stored place is unknown
            break;
        }
        const bool staysPut = ours && shown && keeps(*episode) && episode->publishDate == m_dateOfKey[size_t(key)]
                              && !newPlaces.contains(id);
        const bool hidden = !shown && !(ours && keeps(*episode));
        if (!staysPut && !hidden && ++moves > kInPlaceLimit)
            break;
    }
    // Past kInPlaceLimit moves, one sort replaces the single moves.
    if (moves > kInPlaceLimit) {
        m_pending = std::move(pending);
        m_pending.reordered = true;
        sortRows();
        return;
    }

    // total counts episodes with a place, whether shown or filtered out.
    int total = m_total;
    for (const QUuid &id : std::as_const(pending.touched)) {
        const StoredEpisode *episode = m_library->findEpisode(id);
        const bool ours = episode && episode->podcastID == m_podcast.id;
        int key = keyOf(id);
        const int oldRow = rowOfKey(key);
        // The shown flag is cleared with the row, so rowOfKey stops finding it.
        const auto removeRow = [&] {
            beginRemoveRows({}, oldRow, oldRow);
            m_rows.erase(m_rows.begin() + oldRow);
            m_shownOfKey[size_t(key)] = 0;
            endRemoveRows();
        };
        // The episode left the podcast or the library, so its place is forgotten and it no longer
        // counts toward total.
        if (!ours) {
            if (place(key) >= 0) {
                m_placeOfKey[size_t(key)] = -1;
                --total;
            }
            if (oldRow >= 0)
                removeRow();
            continue;
        }
        // New to this model: a key with placeholder entries, filled just below.
        if (key < 0) {
            key = m_keys.keyOf(id);
            m_dateOfKey.push_back(0);
            m_placeOfKey.push_back(-1);
            m_shownOfKey.push_back(0);
        }
        if (place(key) < 0)
            ++total;
        const Date date = episode->publishDate;
        // An appended episode takes its new place; others keep the one they had.
        const qint64 newPlace = newPlaces.value(id, place(key));
        const bool show = keeps(*episode);
        if (oldRow >= 0) {
            m_dateOfKey[size_t(key)] = date;
            m_placeOfKey[size_t(key)] = newPlace;
            // Still between its neighbours: drawn again where it is.
            const bool fits = (oldRow == 0 || above(m_rows[size_t(oldRow - 1)], key))
                              && (oldRow + 1 == int(m_rows.size()) || above(key, m_rows[size_t(oldRow + 1)]));
            if (show && fits) {
                Q_EMIT dataChanged(index(oldRow), index(oldRow));
                continue;
            }
            removeRow();
        }
        m_dateOfKey[size_t(key)] = date;
        m_placeOfKey[size_t(key)] = newPlace;
        if (!show)
            continue;
        // The same comparison as the sort, so m_rows stays newest first after every step, whatever
        // order the touched ids come in.
        const int row = int(std::lower_bound(m_rows.cbegin(), m_rows.cend(), key,
                                             [this](int r, int k) { return above(r, k); })
                            - m_rows.cbegin());
        beginInsertRows({}, row, row);
        m_rows.insert(m_rows.begin() + row, key);
        m_shownOfKey[size_t(key)] = 1;
        endInsertRows();
    }
    setTotal(total);
}

void EpisodeListModel::progressChanged()
{
    // The previous snapshot and the library's current one are compared both ways, so started,
    // moved and finished downloads each redraw their row.
    const QHash<QUuid, double> before = std::exchange(m_progress, m_library->downloadProgress());
    const auto touch = [this](const QUuid &id) {
        const int row = rowOfKey(m_keys.find(id));
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {FormRole, ProgressRole, TooltipRole});
    };
    for (auto it = m_progress.cbegin(); it != m_progress.cend(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.cend() || *old != it.value())
            touch(it.key());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!m_progress.contains(it.key()))
            touch(it.key());
    }
}

int EpisodeListModel::rowOf(const QString &episodeID) const
{
    return rowOfKey(m_keys.find(QUuid(episodeID)));
}

void EpisodeListModel::select(const QString &episodeID)
{
    if (!m_windowState)
        return;
    const StoredEpisode *episode =
        m_library && !episodeID.isEmpty() ? m_library->findEpisode(QUuid(episodeID)) : nullptr;
    // An empty or unknown id clears the selection.
    m_windowState->setSelectedEpisode(episode ? std::optional<Episode>(episode->toEpisode()) : std::nullopt);
}

void EpisodeListModel::download(const QString &episodeID)
{
    startDownload(m_library, QUuid(episodeID));
}

void EpisodeListModel::setPlayed(const QString &episodeID, bool played)
{
    if (m_library)
        m_library->setPlayed(QUuid(episodeID), played);
}

void EpisodeListModel::deleteDownload(const QString &episodeID)
{
    if (m_library)
        m_library->deleteDownload(QUuid(episodeID));
}

} // namespace zelto
