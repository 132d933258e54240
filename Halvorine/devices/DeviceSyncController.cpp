#include "devices/DeviceSyncController.h"

#include "Clock.h"
#include "Concurrency.h"
#include "library/Library.h"
#include "sync/PodcastSyncer.h"
#include "sync/SyncLog.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QtConcurrent>

namespace zelto {

// The engine's latest report, handed from its worker thread to the GUI
// thread; only the newest one matters.
struct DeviceSyncController::ProgressRelay
{
    QMutex mutex;
    std::optional<SyncEngine::Progress> latest;

    void put(const SyncEngine::Progress &progress)
    {
        QMutexLocker lock(&mutex);
        latest = progress;
    }
    std::optional<SyncEngine::Progress> take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(latest, std::nullopt);
    }
};

namespace {

// A diff or a list of items of 100,000 is let go on the pool, not here.
template<typename T>
void releaseOnPool(T &value)
{
    userInitiatedPool()->start([doomed = std::exchange(value, T{})] {});
}

} // namespace

DeviceSyncController::DeviceSyncController(QObject *parent) : DeviceSyncController(SyncEngine::shared(), parent) { }

DeviceSyncController::DeviceSyncController(SyncEngine &engine, QObject *parent)
    : QObject(parent), m_engine(engine), m_items(this)
{
    m_progressTimer.setTimerType(Qt::PreciseTimer);
    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &DeviceSyncController::applyRelayed);
}

DeviceSyncController::~DeviceSyncController() = default;

std::optional<double> DeviceSyncController::syncProgress() const
{
    if (m_state.kind != SyncControllerState::Kind::syncing)
        return std::nullopt;
    return double(m_state.progress.completed) / double(std::max<qint64>(m_state.progress.total, 1));
}

QVariant DeviceSyncController::syncProgressVariant() const
{
    const auto fraction = syncProgress();
    return fraction ? QVariant(*fraction) : QVariant();
}

QString DeviceSyncController::currentProfileIDText() const
{
    return m_currentProfileID ? m_currentProfileID->toString(QUuid::WithoutBraces).toUpper() : QString();
}

QVariantMap DeviceSyncController::diffSummary() const
{
    if (m_state.kind != SyncControllerState::Kind::ready)
        return {};
    const SyncDiff &diff = m_state.diff;
    QVariantMap summary{{QStringLiteral("toAdd"), diff.toAdd.size()},
                        {QStringLiteral("toRemove"), diff.toRemove.size()},
                        {QStringLiteral("unchanged"), diff.unchanged},
                        {QStringLiteral("refusal"), diff.refusal.value_or(QString())}};
    if (diff.podcastChanges) {
        summary.insert(QStringLiteral("podcastsToAdd"), diff.podcastChanges->toAdd.size());
        summary.insert(QStringLiteral("podcastsToRemove"), diff.podcastChanges->toRemove.size());
        summary.insert(QStringLiteral("podcastsUnchanged"), diff.podcastChanges->unchanged);
    }
    return summary;
}

void DeviceSyncController::setKind(SyncControllerState::Kind kind)
{
    m_state.kind = kind;
    if (kind != SyncControllerState::Kind::ready) {
        releaseOnPool(m_state.diff);
        releaseOnPool(m_diffItems);
    }
    if (kind != SyncControllerState::Kind::syncing)
        m_progressTimer.stop();
    Q_EMIT stateChanged();
    Q_EMIT progressChanged();
}

void DeviceSyncController::setCurrentProfileID(std::optional<QUuid> id)
{
    if (m_currentProfileID == id)
        return;
    m_currentProfileID = id;
    Q_EMIT currentProfileIDChanged();
}

void DeviceSyncController::setProgress(SyncEngine::Progress progress)
{
    if (m_state.progress == progress)
        return;
    m_state.progress = std::move(progress);
    Q_EMIT progressChanged();
}

QCoro::Task<> DeviceSyncController::computeDiff(DeviceProfile profile, Library *library)
{
    using Kind = SyncControllerState::Kind;
    if (m_state.kind == Kind::syncing || m_state.kind == Kind::computingDiff || !library)
        co_return;
    m_lastProfileID = profile.id;
    setKind(Kind::computingDiff);

    // The library's snapshots, read on the pool; the episodes only when the profile takes them.
    RecordList<Podcast> podcasts;
    RecordList<Episode> episodes;
    if (profile.syncPodcasts) {
        podcasts = library->podcasts();
        episodes = library->episodes();
    }
    QPointer self(this);
    // The lines a sync of the diff shows are made with it, so "Sync Now"
    // has nothing to build here. Handed over in a pointer and moved out of
    // it, so the future keeps no copy to be freed on this thread.
    QFuture<std::shared_ptr<Computed>> future = QtConcurrent::run(
        userInitiatedPool(), [tracks = library->tracks(), playlists = library->playlists(),
                              smart = library->smartPlaylists(), profile, root = library->rootURL(),
                              podcasts = std::move(podcasts), episodes = std::move(episodes)] {
            const QList<PodcastEpisodes> pairs = PodcastSyncer::episodesToSync(podcasts, episodes, profile);
            auto computed = std::make_shared<Computed>();
            computed->diff = SyncDiff::compute(tracks, playlists, smart, profile, root, pairs);
            computed->items = itemsFor(computed->diff);
            return computed;
        });
    const std::shared_ptr<Computed> result = co_await future;
    Computed computed = std::move(*result);
    // A diff of another device, or one that would overwrite a running sync, is dropped.
    if (!self || m_lastProfileID != profile.id || m_state.kind == Kind::syncing) {
        releaseOnPool(computed);
        co_return;
    }
    m_diffProfile = profile;
    releaseOnPool(m_state.diff);
    releaseOnPool(m_diffItems);
    m_state.diff = std::move(computed.diff);
    m_diffItems = std::move(computed.items);
    m_state.kind = Kind::ready;
    Q_EMIT stateChanged();
    Q_EMIT progressChanged();
}

QCoro::Task<> DeviceSyncController::sync(DeviceProfile profile, Library *library)
{
    using Kind = SyncControllerState::Kind;
    if (m_state.kind != Kind::ready || !library)
        co_return;
    if (m_diffProfile != profile) {
        // Edited since its diff was computed: never sync at the old settings.
        QCoro::Task<> recompute = computeDiff(std::move(profile), library);
        co_await std::move(recompute);
        co_return;
    }
    SyncDiff diff = m_state.diff;
    const qint64 musicCount = diff.toRemove.size() + diff.toAdd.size();
    const qint64 total = std::max<qint64>(m_diffItems.size(), 1);
    const std::optional<quint64> rootDevice = diff.rootDevice;

    setCurrentProfileID(profile.id);
    m_items.setItems(std::exchange(m_diffItems, {}));
    m_state.progress = {total, 0, QString()};
    setKind(Kind::syncing);

    auto relay = std::make_shared<ProgressRelay>();
    m_relay = relay;
    m_progressTimer.start();
    QPointer self(this);
    QPointer<Library> libraryGuard(library);
    // Calls are made outside the co_await expressions: g++ 12 mishandles
    // temporaries there.
    SyncEngine::ProgressFunction report = [relay](const SyncEngine::Progress &progress) { relay->put(progress); };
    // Filled as the engine goes, so a failure still says what was done.
    auto done = std::make_shared<SyncEngine::Outcome>();
    QCoro::Task<std::optional<QString>> engineSync = errorOf(keep(
        m_engine.sync(std::move(diff), profile, library->playlists(), library->smartPlaylists(), library->tracks(),
                      library->rootURL(), report, done),
        done));
    const std::optional<QString> engineError = co_await std::move(engineSync);
    if (!self)
        co_return;
    if (engineError) {
        fail(*engineError, *done);
        co_return;
    }
    if (m_relay == relay)
        applyRelayed();

    // Both parts count what they did, not what the diff expected.
    auto podcastsDone = std::make_shared<SyncEngine::Outcome>();
    const auto both = [done, podcastsDone] {
        SyncEngine::Outcome sum = *done;
        sum.added += podcastsDone->added;
        sum.removed += podcastsDone->removed;
        sum.skipped += podcastsDone->skipped;
        return sum;
    };
    const auto finish = [this, both] {
        const SyncEngine::Outcome sum = both();
        m_state.added = sum.added;
        m_state.removed = sum.removed;
        m_state.skipped = sum.skipped;
        setKind(Kind::finished);
        setCurrentProfileID(std::nullopt);
    };
    if (!profile.syncPodcasts || !libraryGuard) {
        finish();
        co_return;
    }
    if (m_state.kind == Kind::syncing && m_relay == relay) {
        m_items.setDoneCount(musicCount);
        setProgress({total, musicCount, QStringLiteral("Syncing podcasts…")});
    }
    QCoro::Task<std::optional<QString>> podcastCopy =
        errorOf(libraryGuard->syncPodcasts(profile.rootPath, profile, rootDevice, podcastsDone));
    const std::optional<QString> podcastError = co_await std::move(podcastCopy);
    if (!self)
        co_return;
    if (podcastError) {
        fail(*podcastError, both());
        co_return;
    }
    if (m_state.kind == Kind::syncing && m_relay == relay) {
        m_items.setDoneCount(m_items.items().size());
        setProgress({total, total, QString()});
    }
    finish();
}

QList<SyncItem> DeviceSyncController::itemsFor(const SyncDiff &diff)
{
    // One new id for the list, and each line's id made from it by its place
    // (only the last six bytes change, so each stays a version 4 id): a
    // random id per line costs the pool a quarter second at 100,000.
    const QUuid base = newUuid();
    quint64 place = 0;
    const auto nextId = [&base, &place] {
        QUuid id = base;
        const quint64 n = ++place;
        for (int i = 0; i < 6; ++i)
            id.data4[7 - i] ^= uchar(n >> (8 * i));
        return id;
    };
    QList<SyncItem> items;
    const qsizetype podcastItems =
        diff.podcastChanges ? diff.podcastChanges->toRemove.size() + diff.podcastChanges->toAdd.size() : 0;
    items.reserve(diff.toRemove.size() + diff.toAdd.size() + podcastItems);
    for (const QUrl &url : diff.toRemove)
        items.append({nextId(), url.fileName(), true});
    for (const SyncDiff::AddItem &item : diff.toAdd)
        items.append({nextId(), item.track.title.isEmpty() ? item.destinationURL.fileName() : item.track.title,
                      false});
    if (diff.podcastChanges) {
        for (const QUrl &url : diff.podcastChanges->toRemove)
            items.append({nextId(), url.fileName(), true});
        for (const auto &[podcast, episode] : diff.podcastChanges->toAdd)
            items.append({nextId(), episode.title.isEmpty() ? QStringLiteral("Podcast Episode") : episode.title,
                          false});
    }
    return items;
}

QCoro::Task<std::optional<QString>> DeviceSyncController::errorOf(QCoro::Task<> step)
{
    try {
        co_await std::move(step);
    } catch (const Error &error) {
        co_return error.message();
    } catch (const std::exception &error) {
        qCWarning(lcSync) << "sync failed:" << error.what();
        co_return genericErrorMessage();
    }
    co_return std::nullopt;
}

QCoro::Task<> DeviceSyncController::keep(QCoro::Task<SyncEngine::Outcome> step,
                                         std::shared_ptr<SyncEngine::Outcome> into)
{
    *into = co_await std::move(step);
}

void DeviceSyncController::applyRelayed()
{
    if (!m_relay)
        return;
    const auto progress = m_relay->take();
    if (!progress || m_state.kind != SyncControllerState::Kind::syncing)
        return;
    m_items.setDoneCount(progress->completed);
    setProgress({m_state.progress.total, progress->completed, progress->currentItem});
}

void DeviceSyncController::fail(const QString &message, const SyncEngine::Outcome &done)
{
    m_state.message = message;
    m_state.added = done.added;
    m_state.removed = done.removed;
    m_state.skipped = done.skipped;
    setKind(SyncControllerState::Kind::failed);
    setCurrentProfileID(std::nullopt);
}

void DeviceSyncController::reset()
{
    m_relay.reset();
    m_lastProfileID.reset();
    m_diffProfile.reset();
    setKind(SyncControllerState::Kind::idle);
    setCurrentProfileID(std::nullopt);
}

} // namespace zelto
