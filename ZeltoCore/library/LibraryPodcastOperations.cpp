#include "Clock.h"
#include "library/Library.h"
#include "library/LibraryLog.h"
#include "library/LibraryOrganizer.h"
#include "podcasts/EpisodeDownloader.h"
#include "podcasts/RSSParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

namespace {

constexpr int kProgressIntervalMs = 100;

} // namespace

// What the podcast operations keep beside the collections: each podcast's
// episode ids in stored order (followed through the row signals, rebuilt
// when episodes left or moved), and the download progress waiting to be
// published.
struct Library::PodcastState
{
    explicit PodcastState(Library *library) : library(library)
    {
        QObject::connect(library, &Library::episodeRowsChanged, library,
                         [this](const RecordChanges &changes) { follow(changes); });
        progressTimer = new QTimer(library);
        progressTimer->setSingleShot(true);
        progressTimer->setInterval(kProgressIntervalMs);
        QObject::connect(progressTimer, &QTimer::timeout, library, [this] { publishProgress(); });
    }

    void follow(const RecordChanges &changes)
    {
        if (stale)
            return;
        if (changes.reordered || !changes.removed.isEmpty()) {
            stale = true;
            return;
        }
        for (const QUuid &id : changes.changed) {
            const Episode *episode = library->findEpisode(id);
            if (!episode || podcastOf.value(id) != episode->podcastID) {
                stale = true;
                return;
            }
        }
        for (const QUuid &id : changes.added) {
            const Episode *episode = library->findEpisode(id);
            if (!episode || podcastOf.contains(id)) {
                stale = true;
                return;
            }
            podcastOf.insert(id, episode->podcastID);
            byPodcast[episode->podcastID].append(id);
        }
    }

    void ensureIndex()
    {
        if (!stale)
            return;
        podcastOf.clear();
        byPodcast.clear();
        podcastOf.reserve(library->m_episodes.size());
        for (const Episode &episode : library->m_episodes) {
            if (podcastOf.contains(episode.id))
                continue;  // records are found by the first with an id
            podcastOf.insert(episode.id, episode.podcastID);
            byPodcast[episode.podcastID].append(episode.id);
        }
        stale = false;
    }

    QList<QUuid> episodeIDs(const QUuid &podcastID)
    {
        ensureIndex();
        return byPodcast.value(podcastID);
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
    QHash<QUuid, QUuid> podcastOf;
    QHash<QUuid, QList<QUuid>> byPodcast;
    QHash<QUuid, quint64> activeDownloads;
    QHash<QUuid, double> pendingProgress;
    quint64 nextToken = 0;
    QTimer *progressTimer = nullptr;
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
    const auto stale = [](const Episode &e) {
        return e.downloadState == DownloadState::downloading && !EpisodeDownloader::shared().isDownloading(e.id);
    };
    if (std::none_of(m_episodes.begin(), m_episodes.end(), stale))
        return;
    QList<Episode> episodes = m_episodes;
    for (Episode &e : episodes) {
        if (!stale(e))
            continue;
        e.downloadState = DownloadState::failed;
        const QFileInfo part(episodeFolder(e.podcastID) + u'/' + EpisodeDownloader::temporaryName(e.id));
        if (part.isFile() && !part.isSymLink())
            QFile::remove(part.filePath());
    }
    m_episodeRecords.load(RecordList<Episode>::fromList(std::move(episodes)));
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

QList<Episode> Library::episodes(const Podcast &podcast) const
{
    QList<Episode> list;
    const QList<QUuid> ids = podcastState().episodeIDs(podcast.id);
    list.reserve(ids.size());
    for (const QUuid &id : ids) {
        if (const Episode *episode = findEpisode(id))
            list.append(*episode);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Episode &a, const Episode &b) { return a.publishDate > b.publishDate; });
    return list;
}

void Library::mergeEpisodes(const QList<Episode> &fetched, const QUuid &podcastID)
{
    // Both maps are built before the loop, so fetched episodes that match
    // nothing but share a guid are all appended; of stored episodes sharing
    // a key, the later one wins.
    QHash<QString, QUuid> byGUID;
    QHash<QUrl, QUuid> byAddress;
    for (const QUuid &id : podcastState().episodeIDs(podcastID)) {
        const Episode *stored = findEpisode(id);
        if (!stored)
            continue;
        if (stored->guid)
            byGUID.insert(*stored->guid, id);
        byAddress.insert(stored->remoteURL, id);
    }
    Batch batch(*this);
    QList<Episode> appended;
    for (const Episode &episode : fetched) {
        std::optional<QUuid> match;
        if (episode.guid && byGUID.contains(*episode.guid))
            match = byGUID.value(*episode.guid);
        else if (byAddress.contains(episode.remoteURL))
            match = byAddress.value(episode.remoteURL);
        if (!match) {
            appended.append(episode);
            continue;
        }
        // Most of a feed is what was stored last time: an episode that would
        // not change is left alone, so a refresh costs what it changed.
        const Episode *stored = findEpisode(*match);
        if (stored && stored->title == episode.title && stored->episodeDescription == episode.episodeDescription
            && stored->duration == episode.duration && stored->remoteURL == episode.remoteURL
            && (!episode.guid || stored->guid == episode.guid))
            continue;
        modifyEpisode(*match, [&episode](Episode &stored) {
            stored.title = episode.title;
            stored.episodeDescription = episode.episodeDescription;
            stored.duration = episode.duration;
            stored.remoteURL = episode.remoteURL;
            if (episode.guid)
                stored.guid = episode.guid;
        });
    }
    if (!appended.isEmpty())
        addEpisodes(appended);
}

QCoro::Task<Podcast> Library::subscribe(QUrl feedURL)
{
    QPointer self(this);
    RSSParser::Feed feed = co_await RSSParser::fetch(feedURL, newUuid());
    if (!self)
        co_return feed.podcast;
    Batch batch(*this);
    QList<Podcast> podcasts = m_podcasts;
    podcasts.append(feed.podcast);
    setPodcasts(std::move(podcasts));
    mergeEpisodes(feed.episodes, feed.podcast.id);
    co_return feed.podcast;
}

QCoro::Task<> Library::refreshPodcast(Podcast podcast)
{
    QPointer self(this);
    const Podcast *stored = findPodcast(podcast.id);
    if (!stored)
        co_return;
    RSSParser::Feed feed = co_await RSSParser::fetch(stored->feedURL, podcast.id);
    if (!self || !findPodcast(podcast.id))
        co_return;  // unsubscribed while the feed was on its way
    {
        Batch batch(*this);
        modifyPodcast(podcast.id, [&feed](Podcast &p) {
            p.title = feed.podcast.title;
            p.description = feed.podcast.description;
            p.artworkURL = feed.podcast.artworkURL;
            p.lastFetched = feed.podcast.lastFetched;
        });
        mergeEpisodes(feed.episodes, podcast.id);
    }
    co_await applyAutoDownloadRule(podcast);
}

namespace {

// Refreshes of all podcasts run this many at a time: a feed that trickles
// holds its lane until its deadline, not the whole run.
constexpr int kRefreshLanes = 4;

struct RefreshQueue
{
    QList<Podcast> podcasts;
    qsizetype next = 0;
};

QCoro::Task<> refreshLane(QPointer<Library> library, std::shared_ptr<RefreshQueue> queue)
{
    while (library && queue->next < queue->podcasts.size()) {
        const Podcast podcast = queue->podcasts[queue->next++];
        try {
            co_await library->refreshPodcast(podcast);
        } catch (const std::exception &e) {
            qCDebug(lcLibrary) << "refresh of" << podcast.feedURL << "failed:" << e.what();
        }
    }
}

} // namespace

QCoro::Task<> Library::refreshAllPodcasts()
{
    auto queue = std::make_shared<RefreshQueue>();
    queue->podcasts = m_podcasts;
    std::vector<QCoro::Task<>> lanes;
    for (int i = 0; i < kRefreshLanes && i < queue->podcasts.size(); ++i)
        lanes.push_back(refreshLane(QPointer<Library>(this), queue));
    for (const QCoro::Task<> &lane : lanes)
        co_await lane;
}

void Library::unsubscribe(const Podcast &podcast)
{
    const QString folder = podcastsFolder();
    QSet<QUuid> leaving;
    for (const QUuid &id : podcastState().episodeIDs(podcast.id)) {
        const Episode *episode = findEpisode(id);
        if (episode && episode->localURL)
            removeEpisodeFile(*episode->localURL, folder);
        leaving.insert(id);
    }
    Batch batch(*this);
    QList<Podcast> podcasts = m_podcasts;
    podcasts.removeIf([&](const Podcast &p) { return p.id == podcast.id; });
    setPodcasts(std::move(podcasts));  // saves also when no podcast had the id
    removeEpisodes(leaving);
}

void Library::setPlayed(const QUuid &episodeID, bool played)
{
    const Episode *episode = findEpisode(episodeID);
    if (!episode)
        return;
    const bool deleteFile = played && episode->localURL;
    if (deleteFile)
        removeEpisodeFile(*episode->localURL, podcastsFolder());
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
    const Episode *episode = findEpisode(episodeID);
    if (!episode || episode->downloadState != DownloadState::downloaded)
        return;
    if (episode->localURL)
        removeEpisodeFile(*episode->localURL, podcastsFolder());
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
    const Episode *found = findEpisode(episodeID);
    if (!found)
        co_return;
    EpisodeDownloader &downloader = EpisodeDownloader::shared();
    // Refused before anything changes: the running download keeps its
    // state and its progress.
    if (downloader.isDownloading(episodeID))
        throw EpisodeDownloader::DownloadError::alreadyDownloading();
    // Into an empty mount point it would make the folders that hide a
    // missing drive.
    requireRoot();

    const QString folder = episodeFolder(found->podcastID);

    // Running before the state says so, so no observer sees a download
    // marked running without one.
    const quint64 token = podcastState().beginDownload(episodeID);
    modifyEpisode(episodeID, [](Episode &e) { e.downloadState = DownloadState::downloading; });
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
    // An episode that left meanwhile stays gone; its file stays in the folder.
    modifyEpisode(episodeID, [&saved](Episode &e) {
        if (saved) {
            e.localURL = *saved;
            e.downloadState = DownloadState::downloaded;
        } else {
            e.downloadState = DownloadState::failed;
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

bool Library::isDownloadRunning(const QUuid &episodeID) const
{
    return podcastState().activeDownloads.contains(episodeID);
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
    QList<Episode> candidates = episodes(*stored);
    candidates.removeIf([](const Episode &e) { return e.downloadState != DownloadState::notDownloaded; });

    QList<QUuid> chosen;
    switch (rule.kind) {
    case PodcastAutoDownloadRule::Kind::none:
        break;
    case PodcastAutoDownloadRule::Kind::latestN:
        for (qsizetype i = 0; i < candidates.size() && i < rule.value; ++i)
            chosen.append(candidates[i].id);
        break;
    case PodcastAutoDownloadRule::Kind::newerThan: {
        // Calendar days in local time, so a daylight-saving change moves the cutoff with the clock.
        const QDateTime now = dateTimeFromDate(currentDate()).toLocalTime();
        const QDateTime cutoffTime = rule.value > -1000000 && rule.value < 1000000 ? now.addDays(-rule.value)
                                                                                   : QDateTime();
        const Date cutoff = cutoffTime.isValid() ? dateFromDateTime(cutoffTime) : currentDate();
        // An episode without a readable date was dated when first seen, which says nothing of its age.
        for (const Episode &e : std::as_const(candidates)) {
            if (!e.undated && e.publishDate >= cutoff)
                chosen.append(e.id);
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
