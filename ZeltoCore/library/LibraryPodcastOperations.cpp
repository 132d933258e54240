#include "Clock.h"
#include "Concurrency.h"
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "records/LibraryLog.h"
#include "library/LibraryPodcastTesting.h"
#include "platform/FileError.h"
#include "podcasts/EpisodeDownloader.h"
#include "podcasts/FeedAddress.h"
#include "podcasts/PodcastNetwork.h"
#include "podcasts/RSSParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

namespace {

constexpr int kProgressIntervalMs = 100;

// How long one slice of a landing takes steps on the GUI thread; its
// publication costs about as much again, so a slice stays within a few
// milliseconds and the window keeps drawing while a large feed lands.
constexpr qint64 kLandingSliceNs = 2'000'000;
// Steps taken between two looks at the clock within a slice.
constexpr qsizetype kLandingStepGroup = 64;

} // namespace

// What the podcast operations keep beside the collections: each podcast's
// episode ids in stored order, and the download progress waiting to be
// published.
//
// The index follows the row signals. It is built on a pool thread, from a
// snapshot, when it is first needed or after a change it cannot follow (a
// reorder); changes published meanwhile are replayed on it when it lands,
// and until then lookups scan the list. It also notes, from the record
// operations, when a podcast's episodes came, went or changed what a merge
// matches and compares, so a merge planned on a snapshot knows whether its
// plan still holds.
struct Library::PodcastState
{
    struct Index
    {
        QHash<QUuid, QUuid> podcastOf;
        QHash<QUuid, QList<QUuid>> byPodcast;
    };

    explicit PodcastState(Library *library) : library(library)
    {
        QObject::connect(library, &Library::episodeRowsChanged, library,
                         [this](const RecordChanges &changes) { follow(changes); });
        progressTimer = new QTimer(library);
        progressTimer->setSingleShot(true);
        progressTimer->setInterval(kProgressIntervalMs);
        QObject::connect(progressTimer, &QTimer::timeout, library, [this] { publishProgress(); });
    }

    static Index buildIndex(const RecordList<StoredEpisode> &episodes)
    {
        Index built;
        built.podcastOf.reserve(episodes.size());
        for (const StoredEpisode &episode : episodes) {
            if (built.podcastOf.contains(episode.id))
                continue;  // records are found by the first with an id
            built.podcastOf.insert(episode.id, episode.podcastID);
            built.byPodcast[episode.podcastID].append(episode.id);
        }
        return built;
    }

    void follow(const RecordChanges &changes)
    {
        if (building)
            sinceSnapshot.append(changes);
        else if (!stale && !applyToIndex(changes))
            stale = true;
    }

    void noteChange(const QUuid &podcastID) { lastChange.insert(podcastID, ++serial); }
    void noteChangeToAll() { unplacedChange = ++serial; }

    [[nodiscard]] bool membershipChangedSince(const QUuid &podcastID, quint64 since) const
    {
        return unplacedChange > since || lastChange.value(podcastID) > since;
    }

    // Brings the index up to date with one publication; false when it
    // cannot. Replaying a publication the snapshot already held changes
    // nothing.
    bool applyToIndex(const RecordChanges &changes)
    {
        if (changes.reordered)
            return false;
        QHash<QUuid, QSet<QUuid>> leaving;
        for (const QUuid &id : changes.removed) {
            if (!podcastOf.contains(id))
                continue;
            leaving[podcastOf.take(id)].insert(id);
        }
        for (auto it = leaving.cbegin(); it != leaving.cend(); ++it) {
            QList<QUuid> &ids = byPodcast[it.key()];
            ids.removeIf([&](const QUuid &id) { return it.value().contains(id); });
            if (ids.isEmpty())
                byPodcast.remove(it.key());
        }
        for (const QUuid &id : changes.changed) {
            const StoredEpisode *episode = library->findEpisode(id);
            if (episode && podcastOf.value(id) != episode->podcastID)
                return false;
        }
        for (const QUuid &id : changes.added) {
            const StoredEpisode *episode = library->findEpisode(id);
            if (!episode)
                continue;  // gone again in a later publication
            if (podcastOf.contains(id)) {
                if (podcastOf.value(id) != episode->podcastID)
                    return false;
                continue;
            }
            podcastOf.insert(id, episode->podcastID);
            byPodcast[episode->podcastID].append(id);
        }
        return true;
    }

    // Room for `more` episodes, so arrivals a few at a time never grow the index.
    void reserve(qsizetype more)
    {
        if (stale || building || more <= 0)
            return;
        podcastOf.reserve(podcastOf.size() + more);
    }

    void requestIndex(const std::shared_ptr<PodcastState> &self)
    {
        if (!stale || building)
            return;
        building = true;
        sinceSnapshot.clear();
        installIndex(QPointer<Library>(library), self, library->m_episodes);
    }

    static QCoro::Task<> installIndex(QPointer<Library> library, std::weak_ptr<PodcastState> weak,
                                      RecordList<StoredEpisode> snapshot)
    {
        QFuture<Index> building =
            QtConcurrent::run(userInitiatedPool(), [snapshot = std::move(snapshot)] { return buildIndex(snapshot); });
        Index built = co_await building;
        const std::shared_ptr<PodcastState> state = weak.lock();
        if (!library || !state)
            co_return;
        state->podcastOf = std::move(built.podcastOf);
        state->byPodcast = std::move(built.byPodcast);
        state->building = false;
        state->stale = false;
        for (const RecordChanges &changes : std::exchange(state->sinceSnapshot, {})) {
            if (!state->applyToIndex(changes)) {
                state->stale = true;
                break;
            }
        }
    }

    // The podcast's episodes in stored order; valid until the collection
    // next changes.
    QList<const StoredEpisode *> episodesOf(const QUuid &podcastID)
    {
        QList<const StoredEpisode *> records;
        if (!stale && !building) {
            const QList<QUuid> ids = byPodcast.value(podcastID);
            records.reserve(ids.size());
            for (const QUuid &id : ids) {
                const StoredEpisode *episode = library->findEpisode(id);
                if (episode && episode->podcastID == podcastID)
                    records.append(episode);
            }
            return records;
        }
        requestIndex(library->m_podcastState);
        QSet<QUuid> seen;
        for (const StoredEpisode &episode : library->m_episodes) {
            if (episode.podcastID == podcastID && !seen.contains(episode.id)) {
                seen.insert(episode.id);
                records.append(&episode);
            }
        }
        return records;
    }

    quint64 beginDownload(const QUuid &id)
    {
        const quint64 token = ++nextToken;
        activeDownloads.insert(id, token);
        return token;
    }

    void reportProgress(const QUuid &id, quint64 token, double fraction)
    {
        if (activeDownloads.value(id) != token)
            return;  // a report of a download that ended
        pendingProgress.insert(id, fraction);
        if (!progressTimer->isActive())
            progressTimer->start();
    }

    void publishProgress()
    {
        if (pendingProgress.isEmpty())
            return;
        QHash<QUuid, double> progress = library->m_downloadProgress;
        for (auto it = pendingProgress.cbegin(); it != pendingProgress.cend(); ++it)
            progress.insert(it.key(), it.value());
        pendingProgress.clear();
        library->setDownloadProgress(std::move(progress));
    }

    void endDownload(const QUuid &id, quint64 token)
    {
        if (activeDownloads.value(id) == token)
            activeDownloads.remove(id);
        pendingProgress.remove(id);
        QHash<QUuid, double> progress = library->m_downloadProgress;
        progress.remove(id);
        library->setDownloadProgress(std::move(progress));
    }

    Library *library;
    bool stale = true;
    bool building = false;
    QList<RecordChanges> sinceSnapshot;
    QHash<QUuid, QUuid> podcastOf;
    QHash<QUuid, QList<QUuid>> byPodcast;
    quint64 serial = 0;
    quint64 unplacedChange = 0;
    QHash<QUuid, quint64> lastChange;
    QHash<QUuid, quint64> activeDownloads;
    QHash<QUuid, double> pendingProgress;
    quint64 nextToken = 0;
    QTimer *progressTimer = nullptr;
    // Podcasts whose episodes are landing in slices, or whose merge is being
    // planned; another merge into one waits until it has landed, so no plan
    // is made over half a landing or made twice over one snapshot.
    QSet<QUuid> landing;
};

Library::PodcastState &Library::podcastState() const
{
    if (!m_podcastState)
        m_podcastState = std::make_shared<PodcastState>(const_cast<Library *>(this));
    return *m_podcastState;
}

QString Library::podcastsFolder() const
{
    return QDir::cleanPath(m_rootURL.toLocalFile() + QStringLiteral("/Podcasts"));
}

QString Library::episodeFolder(const QUuid &podcastID) const
{
    const Podcast *podcast = findPodcast(podcastID);
    const QString name = podcast ? LibraryOrganizer::safeComponent(podcast->title, QString())
                                 : QStringLiteral("Unknown Podcast");
    return name.isEmpty() ? podcastsFolder() : podcastsFolder() + u'/' + name;
}

// A download that was running when the last run ended can never finish: it
// counts as failed, so it can be tried again, and its partial file goes now
// rather than sitting in the podcast's folder. The store is not rewritten for it.
void Library::failStaleDownloads()
{
    const auto stale = [](const StoredEpisode &e) {
        return e.downloadState == DownloadState::downloading && !EpisodeDownloader::shared().isDownloading(e.id);
    };
    if (std::none_of(m_episodes.begin(), m_episodes.end(), stale))
        return;
    QList<Episode> episodes = m_episodes;
    for (Episode &e : episodes) {
        if (e.downloadState != DownloadState::downloading || EpisodeDownloader::shared().isDownloading(e.id))
            continue;
        e.downloadState = DownloadState::failed;
        e.failureReason = QStringLiteral("Couldn’t download %1: Halvorine closed before it finished.")
                              .arg(e.title.trimmed().isEmpty() ? QStringLiteral("the episode")
                                                               : QStringLiteral("“%1”").arg(e.title.trimmed()));
        if (!m_rootAvailable)
            continue;  // not the library's folder: its partial file is not there
        const QFileInfo part(episodeFolder(e.podcastID) + u'/' + EpisodeDownloader::temporaryName(e.id));
        if (part.isFile() && !part.isSymLink())
            QFile::remove(part.filePath());
    }
    m_episodeRecords.load(storedEpisodes(std::move(episodes)));
}

namespace {

// Deletes an episode's file only when it is a regular file below the
// podcasts folder, reached without a symlinked folder leading out of it.
// Anything else only loses its record.
void removeEpisodeFile(const QUrl &localURL, const QString &podcastsFolder)
{
    if (!localURL.isLocalFile())
        return;
    const QString path = QDir::cleanPath(localURL.toLocalFile());
    if (!LibraryOrganizer::liesBelow(path, podcastsFolder))
        return;
    const QString realFolder = QFileInfo(podcastsFolder).canonicalFilePath();
    const QString realParent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    if (realFolder.isEmpty() || realParent.isEmpty()
        || (realParent != realFolder && !LibraryOrganizer::liesBelow(realParent, realFolder)))
        return;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    if (::unlink(encoded.constData()) != 0)
        qCWarning(lcLibrary) << "cannot delete episode file" << path;
}

} // namespace

namespace {

// Newest first; a stable sort, so episodes of one date keep their stored order.
template<typename Records, typename Of>
void sortNewestFirst(Records &records, Of &&of)
{
    std::stable_sort(records.begin(), records.end(),
                     [&of](const auto &a, const auto &b) { return of(a)->publishDate > of(b)->publishDate; });
}

const StoredEpisode *itself(const StoredEpisode *episode)
{
    return episode;
}

} // namespace

QList<Episode> Library::episodes(const Podcast &podcast) const
{
    // Pointers are sorted, not records: a podcast may hold 100,000.
    QList<const StoredEpisode *> records = podcastState().episodesOf(podcast.id);
    sortNewestFirst(records, itself);
    QList<Episode> list;
    list.reserve(records.size());
    for (const StoredEpisode *episode : std::as_const(records))
        list.append(episode->toEpisode());
    return list;
}

std::vector<Library::PlacedEpisode> Library::newestFirst(const RecordList<StoredEpisode> &episodes,
                                                         const QUuid &podcastID)
{
    std::vector<PlacedEpisode> records;
    QSet<QUuid> seen;
    for (const StoredEpisode &episode : episodes) {
        if (episode.podcastID == podcastID && !seen.contains(episode.id)) {
            seen.insert(episode.id);
            records.push_back({&episode, qsizetype(records.size())});
        }
    }
    sortNewestFirst(records, [](const PlacedEpisode &placed) { return placed.record; });
    return records;
}

namespace {

// What merging a fetched feed changes, worked out from a snapshot of the
// episodes: the stored episodes (by id) that take a fetched episode's texts,
// duration and address, in fetched order, and the fetched episodes that
// match none.
struct MergePlan
{
    QList<std::pair<QUuid, Episode>> updates;
    QList<Episode> appended;
};

bool takesNothingFrom(const StoredEpisode &stored, const Episode &fetched)
{
    return stored.duration == fetched.duration && stored.title() == fetched.title
        && stored.remoteURL() == fetched.remoteURL && (!fetched.guid || stored.guid() == fetched.guid)
        && stored.episodeDescription() == fetched.episodeDescription;
}

// Fetched: a list of Episode, or FeedEpisodes, whose episodes are made one
// at a time as the loop reaches them.
template<typename Fetched>
MergePlan planMerge(const RecordList<StoredEpisode> &episodes, const QUuid &podcastID, const Fetched &fetched)
{
    // Both maps are built before the loop, so fetched episodes that match
    // nothing but share a guid are all appended; of stored episodes sharing
    // a key, the later one wins.
    QSet<QUuid> stored;
    QHash<QString, const StoredEpisode *> byGUID;
    QHash<CompactUrl, const StoredEpisode *> byAddress;
    for (const StoredEpisode &episode : episodes) {
        if (episode.podcastID != podcastID || stored.contains(episode.id))
            continue;
        stored.insert(episode.id);
        if (std::optional<QString> guid = episode.guid())
            byGUID.insert(std::move(*guid), &episode);
        byAddress.insert(episode.remoteURL(), &episode);
    }
    MergePlan plan;
    QSet<const StoredEpisode *> matched;
    for (const Episode &episode : fetched) {
        const StoredEpisode *match = episode.guid ? byGUID.value(*episode.guid) : nullptr;
        if (!match)
            match = byAddress.value(episode.remoteURL);
        if (!match) {
            plan.appended.append(episode);
            continue;
        }
        // Most of a feed is what was stored last time: an episode that would
        // not change is left alone, so a refresh costs what it changed. A
        // second match of one episode is kept: it may undo the first.
        if (takesNothingFrom(*match, episode) && !matched.contains(match))
            continue;
        matched.insert(match);
        plan.updates.append({match->id, episode});
    }
    return plan;
}

// Applies steps [from, to) of the plan to the library's current records,
// the updates first, then the arrivals: an episode changed meanwhile keeps
// what was changed (its played mark, its download) and takes only the
// merged fields.
void applyMerge(Library &library, const MergePlan &plan, const QUuid &podcastID, qsizetype from = 0,
                qsizetype to = -1)
{
    const qsizetype updates = plan.updates.size();
    if (to < 0)
        to = updates + plan.appended.size();
    Library::Batch batch(library);
    for (qsizetype i = from; i < std::min(to, updates); ++i) {
        const auto &update = plan.updates[i];
        // Named members, not a structured binding: clang 14 cannot capture one in a lambda.
        const QUuid &id = update.first;
        const Episode &episode = update.second;
        const StoredEpisode *stored = library.findEpisode(id);
        if (!stored || stored->podcastID != podcastID || takesNothingFrom(*stored, episode))
            continue;
        library.modifyEpisode(id, [&episode](Episode &e) {
            e.title = episode.title;
            e.episodeDescription = episode.episodeDescription;
            e.duration = episode.duration;
            e.remoteURL = episode.remoteURL;
            if (episode.guid)
                e.guid = episode.guid;
        });
    }
    const qsizetype first = std::max(from, updates) - updates;
    const qsizetype last = to - updates;
    if (last > first)
        library.addEpisodes(first == 0 && last == plan.appended.size() ? plan.appended
                                                                       : plan.appended.mid(first, last - first));
}

qsizetype stepsOf(const MergePlan &plan)
{
    return plan.updates.size() + plan.appended.size();
}

} // namespace

std::function<void()> LibraryPodcasts::testing::whileMergePlanned;

void Library::mergeEpisodes(const QList<Episode> &fetched, const QUuid &podcastID)
{
    applyMerge(*this, planMerge(m_episodes, podcastID, fetched), podcastID);
}

// Waits while another merge lands into the podcast; false when the library
// or the podcast went meanwhile.
QCoro::Task<bool> Library::landingDone(QUuid podcastID)
{
    QPointer self(this);
    while (podcastState().landing.contains(podcastID)) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (!self)
            co_return false;
    }
    co_return findPodcast(podcastID) != nullptr;
}

void Library::beginLanding(const QUuid &podcastID)
{
    podcastState().landing.insert(podcastID);
}

void Library::endLanding(const QUuid &podcastID)
{
    podcastState().landing.remove(podcastID);
    if (podcastState().landing.isEmpty() && std::exchange(m_podcastSaveHeld, false))
        submitPodcastSave();
}

bool Library::isLanding() const
{
    return m_podcastState && !m_podcastState->landing.isEmpty();
}

void Library::noteEpisodeChange(const QUuid &podcastID)
{
    podcastState().noteChange(podcastID);
}

void Library::noteEpisodeChangeToAll()
{
    podcastState().noteChangeToAll();
}

// The merge is planned on a pool thread over a snapshot and applied here,
// together with `alongside`, in slices. The podcast is held from the
// snapshot on, so no other merge plans or lands into it meanwhile; a plan
// is dropped when the podcast left (false), and made again, on the pool,
// when anything else changed what it matched or compared.
QCoro::Task<bool> Library::mergeOffThread(FeedEpisodes fetched, QUuid podcastID, std::function<void()> alongside)
{
    QPointer self(this);
    // Thousands of fetched records are freed on the pool, not here.
    const auto release = qScopeGuard([&fetched] { userInitiatedPool()->start([doomed = std::move(fetched)] {}); });
    if (!co_await landingDone(podcastID))
        co_return false;
    beginLanding(podcastID);
    const auto held = qScopeGuard([self, podcastID] {
        if (self)
            self->endLanding(podcastID);
    });
    std::shared_ptr<const MergePlan> chosen;
    while (!chosen) {
        const quint64 since = podcastState().serial;
        RecordList<StoredEpisode> snapshot = m_episodes;
        QFuture<MergePlan> planning =
            QtConcurrent::run(userInitiatedPool(), [snapshot = std::move(snapshot), fetched, podcastID] {
                if (LibraryPodcasts::testing::whileMergePlanned)
                    LibraryPodcasts::testing::whileMergePlanned();
                return planMerge(snapshot, podcastID, fetched);
            });
        MergePlan plan = co_await planning;
        if (!self || !findPodcast(podcastID))
            co_return false;
        if (!podcastState().membershipChangedSince(podcastID, since))
            chosen = std::make_shared<const MergePlan>(std::move(plan));
    }
    // Room for the arrivals made once, as a subscription does.
    m_episodeRecords.reserve(chosen->appended.size());
    podcastState().reserve(chosen->appended.size());
    // The channel lands with the first slice.
    auto first = std::make_shared<std::function<void()>>(std::move(alongside));
    std::function<void(qsizetype, qsizetype)> apply = [this, chosen, podcastID, first](qsizetype from, qsizetype to) {
        if (*first)
            std::exchange(*first, {})();
        applyMerge(*this, *chosen, podcastID, from, to);
    };
    co_return co_await landInSlices(podcastID, stepsOf(*chosen), std::move(apply));
}

// Runs apply(from, to) over the steps in slices of about kLandingSliceNs,
// the first at once (also when there are no steps), each inside a Batch (one
// publication, one save), the window's events running between them. Other
// merges into the podcast wait meanwhile. False when the podcast left
// before every step was taken.
QCoro::Task<bool> Library::landInSlices(QUuid podcastID, qsizetype total,
                                        std::function<void(qsizetype, qsizetype)> apply)
{
    QPointer self(this);
    const bool own = !podcastState().landing.contains(podcastID);
    if (own)
        beginLanding(podcastID);
    const auto landed = qScopeGuard([self, podcastID, own] {
        if (self && own)
            self->endLanding(podcastID);
    });
    qsizetype done = 0;
    bool first = true;
    while (first || done < total) {
        // Steps go a group at a time until the slice's time is up, so a
        // slice never overruns by more than one group, whatever a step costs.
        QElapsedTimer slice;
        slice.start();
        {
            Batch batch(*this);
            do {
                const qsizetype end = std::min(total, done + kLandingStepGroup);
                apply(done, end);
                done = end;
            } while (done < total && slice.nsecsElapsed() < kLandingSliceNs);
        }
        first = false;
        if (done < total) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self || !findPodcast(podcastID))
                co_return false;
        }
    }
    co_return true;
}

QString Library::AlreadySubscribedError::message() const
{
    if (m_moved && m_title.trimmed().isEmpty())
        return QStringLiteral("Its feed now comes from a feed you’re already subscribed to.");
    if (m_moved)
        return QStringLiteral("Its feed now comes from the feed of “%1”, which you’re already subscribed to.").arg(m_title);
    if (m_title.trimmed().isEmpty())
        return QStringLiteral("You’re already subscribed to this feed.");
    return QStringLiteral("You’re already subscribed to “%1”.").arg(m_title);
}

const Podcast *Library::findPodcastByFeed(const QUrl &feedURL) const
{
    const QString address = FeedAddress::key(feedURL);
    for (const Podcast &podcast : m_podcasts) {
        const QString own = FeedAddress::key(podcast.feedURL);
        if (own == address)
            return &podcast;
        // Where the feed led when last fetched is the same feed, also after a restart.
        if (podcast.sourceURL && FeedAddress::key(*podcast.sourceURL) == address)
            return &podcast;
    }
    return nullptr;
}

QCoro::Task<Podcast> Library::subscribe(QUrl feedURL)
{
    QPointer self(this);
    if (const Podcast *existing = findPodcastByFeed(feedURL))
        throw AlreadySubscribedError(existing->title);
    RSSParser::Feed feed = co_await RSSParser::fetch(feedURL, newUuid());
    if (!self)
        co_return feed.podcast;
    // Another subscription to the address may have ended while this one
    // fetched, and the address may have led to a feed already subscribed.
    if (const Podcast *existing = findPodcastByFeed(feedURL))
        throw AlreadySubscribedError(existing->title);
    if (const Podcast *existing = findPodcastByFeed(feed.sourceURL))
        throw AlreadySubscribedError(existing->title);

    // The podcast first, then its episodes in slices, each made from the
    // compact feed as it lands: its texts stay in the feed's blocks, which
    // the library then shares. A fresh id has no stored episodes to match:
    // every one is appended, in feed order.
    const QUuid id = feed.podcast.id;
    beginLanding(id);
    const auto landed = qScopeGuard([self, id] {
        if (self)
            self->endLanding(id);
    });
    {
        Batch batch(*this);
        QList<Podcast> podcasts = m_podcasts;
        podcasts.append(feed.podcast);
        setPodcasts(std::move(podcasts));
    }
    const auto fetched = std::make_shared<const FeedEpisodes>(std::move(feed.episodes));
    const qsizetype total = fetched->size();
    // Room made once, while the index is smallest: grown as the records
    // arrive, it would copy itself whole within one slice.
    m_episodeRecords.reserve(total);
    podcastState().reserve(total);
    std::function<void(qsizetype, qsizetype)> append = [this, fetched, id](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            m_episodeRecords.append(fetched->stored(i));
        noteEpisodeChange(id);
        changed(Collection::episodes);
    };
    co_await landInSlices(id, total, std::move(append));
    co_return feed.podcast;
}

QCoro::Task<> Library::refreshPodcast(Podcast podcast)
{
    QPointer self(this);
    const Podcast *stored = findPodcast(podcast.id);
    if (!stored)
        co_return;
    const QUrl fetchedURL = stored->feedURL;
    RSSParser::Feed feed = co_await RSSParser::fetch(fetchedURL, podcast.id);
    if (!self || !findPodcast(podcast.id))
        co_return;  // unsubscribed while the feed was on its way
    // A feed moved onto one subscribed already would make two podcasts of
    // one feed; the one subscribed there keeps it.
    if (const Podcast *holder = findPodcastByFeed(feed.sourceURL); holder && holder->id != podcast.id)
        throw AlreadySubscribedError(holder->title, true);
    std::function<void()> takeChannel = [this, id = podcast.id, channel = feed.podcast] {
        modifyPodcast(id, [&channel](Podcast &p) {
            p.title = channel.title;
            p.description = channel.description;
            p.artworkURL = channel.artworkURL;
            p.lastFetched = channel.lastFetched;
            p.sourceURL = channel.sourceURL;
            p.feedCut = channel.feedCut;
        });
    };
    const bool merged = co_await mergeOffThread(std::move(feed.episodes), podcast.id, std::move(takeChannel));
    if (!self || !merged)
        co_return;  // unsubscribed while the merge was planned
    co_await applyAutoDownloadRule(podcast);
}

namespace {

// Refreshes of all podcasts start this many at a time.
constexpr int kRefreshLanes = 4;

// How long a refresh holds its lane: a sixth of the fetch deadline, at most
// ten seconds. A feed that has not arrived by then is likely hung or
// trickling, and one that has may be downloading its episodes.
std::chrono::milliseconds refreshLaneHold()
{
    using namespace std::chrono_literals;
    return std::clamp(PodcastNetwork::shared().options().fetchDeadline / 6, std::chrono::milliseconds(1), 10000ms);
}

struct RefreshRun
{
    QList<Podcast> podcasts;
    qsizetype next = 0;
    int lanesHeld = 0;
    int unfinished = 0;
    Library::RefreshFailure onFailure;
    QTimer wake;  // started at 0 whenever a lane frees or a refresh ends
};

QString refreshFailureDetail(const std::exception &error)
{
    if (const auto *parse = dynamic_cast<const RSSParser::ParseError *>(&error))
        return RSSParser::failureDetail(*parse);
    return QString::fromUtf8(error.what());
}

QCoro::Task<> refreshOne(QPointer<Library> library, std::shared_ptr<RefreshRun> run, qsizetype place)
{
    const Podcast podcast = run->podcasts[place];
    auto released = std::make_shared<bool>(false);
    // Weak: the timer below must not keep the run alive; it goes with the
    // run's wake timer, its context.
    const auto release = [weak = std::weak_ptr<RefreshRun>(run), released] {
        const std::shared_ptr<RefreshRun> run = weak.lock();
        if (!run || *released)
            return;
        *released = true;
        --run->lanesHeld;
        run->wake.start(0);
    };
    QTimer::singleShot(refreshLaneHold(), &run->wake, release);
    try {
        if (library)
            co_await library->refreshPodcast(podcast);
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << "Refresh of" << podcast.feedURL.toDisplayString()
                                       << "failed:" << refreshFailureDetail(error);
        if (run->onFailure)
            run->onFailure(place, podcast, error);
    }
    release();
    --run->unfinished;
    run->wake.start(0);
}

} // namespace

QCoro::Task<> Library::refreshAllPodcasts(RefreshFailure onFailure)
{
    QPointer self(this);
    auto run = std::make_shared<RefreshRun>();
    run->podcasts = m_podcasts;
    run->onFailure = std::move(onFailure);
    run->wake.setSingleShot(true);
    for (;;) {
        while (self && run->lanesHeld < kRefreshLanes && run->next < run->podcasts.size()) {
            ++run->lanesHeld;
            ++run->unfinished;
            refreshOne(self, run, run->next++);
        }
        if (run->unfinished == 0)
            break;
        co_await qCoro(&run->wake, &QTimer::timeout);
    }
}

// Episode files are deleted only in the library's own folder: with the
// root not available (a drive not mounted) a file at an episode's path is
// not the episode's, so nothing is deleted and the records that point at
// the real files stay until the folder is back.
bool Library::mayDeleteEpisodeFiles()
{
    if (checkRoot())
        return true;
    qCWarning(lcLibrary) << "library folder not available: episode files kept";
    Q_EMIT notice(NoticeKind::libraryFolder, RootUnavailableError().message());
    return false;
}

void Library::unsubscribe(const Podcast &podcast)
{
    const QString folder = podcastsFolder();
    const QList<const StoredEpisode *> episodes = podcastState().episodesOf(podcast.id);
    const bool hasFiles =
        std::any_of(episodes.begin(), episodes.end(), [](const StoredEpisode *e) { return e->hasLocalURL(); });
    if (hasFiles && !mayDeleteEpisodeFiles())
        return;
    QSet<QUuid> leaving;
    for (const StoredEpisode *episode : episodes) {
        if (const std::optional<QUrl> local = episode->localURL())
            removeEpisodeFile(*local, folder);
        leaving.insert(episode->id);
    }
    Batch batch(*this);
    QList<Podcast> podcasts = m_podcasts;
    podcasts.removeIf([&](const Podcast &p) { return p.id == podcast.id; });
    setPodcasts(std::move(podcasts));  // saves also when no podcast had the id
    removeEpisodes(leaving);
}

void Library::setPlayed(const QUuid &episodeID, bool played)
{
    const StoredEpisode *episode = findEpisode(episodeID);
    if (!episode)
        return;
    // Marked played all the same; the file and its record wait for the folder.
    const std::optional<QUrl> local = episode->localURL();
    const bool deleteFile = played && local && mayDeleteEpisodeFiles();
    if (deleteFile)
        removeEpisodeFile(*local, podcastsFolder());
    modifyEpisode(episodeID, [played, deleteFile](Episode &e) {
        e.isPlayed = played;
        if (deleteFile) {
            e.localURL.reset();
            e.downloadState = DownloadState::notDownloaded;
        }
    });
}

void Library::deleteDownload(const QUuid &episodeID)
{
    const StoredEpisode *episode = findEpisode(episodeID);
    if (!episode || episode->downloadState != DownloadState::downloaded)
        return;
    const std::optional<QUrl> local = episode->localURL();
    if (local && !mayDeleteEpisodeFiles())
        return;
    if (local)
        removeEpisodeFile(*local, podcastsFolder());
    modifyEpisode(episodeID, [](Episode &e) {
        e.localURL.reset();
        e.downloadState = DownloadState::notDownloaded;
    });
}

void Library::setAutoDownloadRule(const PodcastAutoDownloadRule &rule, const Podcast &podcast)
{
    modifyPodcast(podcast.id, [&rule](Podcast &p) { p.autoDownloadRule = rule; });
}

QCoro::Task<> Library::downloadEpisode(QUuid episodeID)
{
    QPointer self(this);
    const StoredEpisode *found = findEpisode(episodeID);
    if (!found)
        co_return;
    EpisodeDownloader &downloader = EpisodeDownloader::shared();
    // Refused before anything changes: the running download keeps its
    // state and its progress.
    if (downloader.isDownloading(episodeID))
        throw EpisodeDownloader::DownloadError::alreadyDownloading().about(found->title());
    // Into an empty mount point it would make the folders that hide a
    // missing drive.
    if (!prepareRoot()) {
        Q_EMIT notice(NoticeKind::libraryFolder, RootUnavailableError().message());
        throw RootUnavailableError();
    }

    const QString folder = episodeFolder(found->podcastID);

    // Running before the state says so, so no observer sees a download
    // marked running without one.
    const quint64 token = podcastState().beginDownload(episodeID);
    modifyEpisode(episodeID, [](Episode &e) {
        e.downloadState = DownloadState::downloading;
        e.failureReason.clear();
    });
    const Episode episode = *findEpisode(episodeID);

    auto progress = [self, episodeID, token](double fraction) {
        if (self)
            self->podcastState().reportProgress(episodeID, token, fraction);
    };
    std::optional<QUrl> saved;
    std::exception_ptr failure;
    try {
        saved = co_await downloader.download(episode, QUrl::fromLocalFile(folder), progress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }

    podcastState().endDownload(episodeID, token);
    QString failureReason;
    if (failure) {
        QString reason;
        QString detail;
        try {
            std::rethrow_exception(failure);
        } catch (const EpisodeDownloader::DownloadError &e) {
            reason = e.message();
            if (const auto &transfer = e.underlying())
                detail = QStringLiteral("HTTP %1, network error %2: %3")
                             .arg(transfer->httpStatus)
                             .arg(int(transfer->code))
                             .arg(transfer->description);
        } catch (const FileError &e) {
            reason = e.message();
            detail = e.path() + QStringLiteral(": ") + e.cause();
        } catch (const Error &e) {
            reason = e.message();
        } catch (const std::exception &e) {
            reason = QStringLiteral("Couldn’t download “%1”.").arg(episode.title);
            detail = QString::fromLocal8Bit(e.what());
        } catch (...) {
            reason = QStringLiteral("Couldn’t download “%1”.").arg(episode.title);
        }
        qCWarning(lcLibrary).noquote() << "Download of" << episode.remoteURL.toDisplayString() << "failed:" << reason
                                       << detail;
        failureReason = reason;
    }
    // An episode that left meanwhile stays gone; its file stays in the folder.
    // The reason is kept with the episode, so it is still said after a restart.
    modifyEpisode(episodeID, [&saved, &failureReason](Episode &e) {
        if (saved) {
            e.localURL = *saved;
            e.downloadState = DownloadState::downloaded;
        } else {
            e.downloadState = DownloadState::failed;
            e.failureReason = failureReason;
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

bool Library::isDownloadRunning(const QUuid &episodeID) const
{
    return podcastState().activeDownloads.contains(episodeID);
}

QString Library::downloadFailure(const QUuid &episodeID) const
{
    const StoredEpisode *episode = findEpisode(episodeID);
    if (!episode || episode->downloadState != DownloadState::failed)
        return {};
    return episode->failureReason();
}

QCoro::Task<> Library::applyAutoDownloadRule(Podcast podcast)
{
    QPointer self(this);
    const Podcast *stored = findPodcast(podcast.id);
    if (!stored)
        co_return;
    const PodcastAutoDownloadRule rule = stored->autoDownloadRule;
    if (rule.kind == PodcastAutoDownloadRule::Kind::none)
        co_return;
    // Read before the first wait, while the records hold still.
    QList<const StoredEpisode *> candidates = podcastState().episodesOf(stored->id);
    candidates.removeIf([](const StoredEpisode *e) { return e->downloadState != DownloadState::notDownloaded; });
    sortNewestFirst(candidates, itself);

    QList<QUuid> chosen;
    switch (rule.kind) {
    case PodcastAutoDownloadRule::Kind::none:
        break;
    case PodcastAutoDownloadRule::Kind::latestN:
        for (qsizetype i = 0; i < candidates.size() && i < rule.value; ++i)
            chosen.append(candidates[i]->id);
        break;
    case PodcastAutoDownloadRule::Kind::newerThan: {
        // Calendar days in local time, so a daylight-saving change moves the cutoff with the clock.
        const QDateTime now = dateTimeFromDate(currentDate()).toLocalTime();
        const QDateTime cutoffTime = rule.value > -1000000 && rule.value < 1000000 ? now.addDays(-rule.value)
                                                                                   : QDateTime();
        const Date cutoff = cutoffTime.isValid() ? dateFromDateTime(cutoffTime) : currentDate();
        // An episode without a readable date was dated when first seen, which says nothing of its age.
        for (const StoredEpisode *e : std::as_const(candidates)) {
            if (!e->undated && e->publishDate >= cutoff)
                chosen.append(e->id);
        }
        break;
    }
    }

    for (const QUuid &id : std::as_const(chosen)) {
        try {
            co_await downloadEpisode(id);
        } catch (const std::exception &e) {
            qCDebug(lcLibrary) << "automatic download of" << id << "failed:" << e.what();
        }
        if (!self)
            co_return;
    }
}

} // namespace zelto
