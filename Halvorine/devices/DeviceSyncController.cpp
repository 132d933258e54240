#include "devices/DeviceSyncController.h"

#include "Concurrency.h"
#include "library/Library.h"
#include "sync/SyncLog.h"

#include <QMutex>
#include <QPointer>
#include <QThread>

namespace zelto {

// The sync's latest report from the pool, handed over to the GUI thread;
// only the newest one matters. Reports made on the GUI thread go straight
// to the controller while it is there.
struct DeviceSyncController::ProgressRelay
{
    explicit ProgressRelay(DeviceSyncController *controller) : owner(controller), home(controller->thread()) { }

    QMutex mutex;
    std::optional<SyncEngine::Progress> latest;
    const QPointer<DeviceSyncController> owner;   // read on `home` only
    QThread *const home;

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

    QPointer self(this);
    // The lines a sync of the diff shows are made with it, so "Sync Now"
    // has nothing to build here.
    QCoro::Task<std::shared_ptr<DeviceSync::Plan>> planning = library->planDeviceSync(profile);
    const std::shared_ptr<DeviceSync::Plan> result = co_await std::move(planning);
    DeviceSync::Plan computed = std::move(*result);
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
    const qint64 total = DeviceSync::progressTotal(diff);

    setCurrentProfileID(profile.id);
    m_items.setItems(std::exchange(m_diffItems, {}));
    m_state.progress = {total, 0, QString()};
    setKind(Kind::syncing);

    auto relay = std::make_shared<ProgressRelay>(this);
    m_relay = relay;
    m_progressTimer.start();
    QPointer self(this);
    // The copies report on the pool and are picked up by the timer; the
    // steps between the parts come on this thread and are shown at once.
    SyncEngine::ProgressFunction report = [relay](const SyncEngine::Progress &progress) {
        if (QThread::currentThread() != relay->home) {
            relay->put(progress);
            return;
        }
        if (relay->owner)
            relay->owner->applyStep(relay.get(), progress);
    };
    // Filled as the sync goes, so a failure still says what was done.
    auto done = std::make_shared<SyncEngine::Outcome>();
    // Calls are made outside the co_await expressions: g++ 12 mishandles
    // temporaries there.
    QCoro::Task<std::optional<QString>> running =
        errorOf(library->syncDevice(m_engine, std::move(diff), profile, std::move(report), done));
    const std::optional<QString> error = co_await std::move(running);
    if (!self)
        co_return;
    if (error) {
        fail(*error, *done);
        co_return;
    }
    if (m_relay == relay)
        applyRelayed();
    m_state.added = done->added;
    m_state.removed = done->removed;
    m_state.skipped = done->skipped;
    setKind(Kind::finished);
    setCurrentProfileID(std::nullopt);
}

QCoro::Task<std::optional<QString>> DeviceSyncController::errorOf(QCoro::Task<SyncEngine::Outcome> sync)
{
    try {
        co_await std::move(sync);
    } catch (const Error &error) {
        co_return error.message();
    } catch (const std::exception &error) {
        qCWarning(lcSync) << "sync failed:" << error.what();
        co_return genericErrorMessage();
    }
    co_return std::nullopt;
}

void DeviceSyncController::applyRelayed()
{
    if (!m_relay)
        return;
    const auto progress = m_relay->take();
    if (!progress || m_state.kind != SyncControllerState::Kind::syncing)
        return;
    m_items.setDoneCount(progress->completed);
    setProgress(*progress);
}

void DeviceSyncController::applyStep(const ProgressRelay *relay, const SyncEngine::Progress &progress)
{
    if (m_relay.get() != relay)
        return;
    applyRelayed();
    if (m_state.kind != SyncControllerState::Kind::syncing)
        return;
    m_items.setDoneCount(progress.completed);
    setProgress(progress);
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
