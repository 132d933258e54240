#include "Clock.h"
#include "Concurrency.h"
#include "library/Library.h"
#include "sync/DeviceProfileCheck.h"
#include "sync/PodcastSyncer.h"
#include "sync/PoolCall.h"
#include "sync/SyncEngine.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

#include <exception>

namespace zelto {

DeviceProfile Library::addDeviceProfile(const QString &name, const QString &rootPath)
{
    DeviceProfile profile;
    profile.id = newUuid();
    profile.name = name;
    profile.rootPath = rootPath;
    QList<DeviceProfile> profiles = m_deviceProfiles;
    profiles.append(profile);
    setDeviceProfiles(std::move(profiles));
    return profile;
}

void Library::updateDeviceProfile(const DeviceProfile &profile)
{
    replaceDeviceProfile(profile);
}

void Library::deleteDeviceProfile(const QUuid &id)
{
    QList<DeviceProfile> profiles = m_deviceProfiles;
    profiles.removeIf([&id](const DeviceProfile &p) { return p.id == id; });
    setDeviceProfiles(std::move(profiles));
}

void Library::addTracks(const QSet<QUuid> &trackIDs, const QUuid &toDevice)
{
    const DeviceProfile *found = findDeviceProfile(toDevice);
    if (!found)
        return;
    DeviceProfile profile = *found;
    const QSet<QUuid> known(profile.manualTrackIDs.begin(), profile.manualTrackIDs.end());
    const qsizetype before = profile.manualTrackIDs.size();
    for (const QUuid &id : trackIDs) {
        if (!known.contains(id))
            profile.manualTrackIDs.append(id);
    }
    if (profile.manualTrackIDs.size() != before)
        replaceDeviceProfile(profile);
}

void Library::removeTracks(const QSet<QUuid> &trackIDs, const QUuid &fromDevice)
{
    const DeviceProfile *found = findDeviceProfile(fromDevice);
    if (!found)
        return;
    DeviceProfile profile = *found;
    profile.manualTrackIDs.removeIf([&trackIDs](const QUuid &id) { return trackIDs.contains(id); });
    replaceDeviceProfile(profile);
}

QList<Episode> Library::episodesToSync(const Podcast &podcast, const DeviceProfile &profile) const
{
    const auto config = profile.podcastConfigs.constFind(podcast.id);
    if (config != profile.podcastConfigs.constEnd() && !config->enabled)
        return {};
    return PodcastSyncer::downloadedEpisodes(podcast.id, m_episodes);
}

QCoro::Task<> Library::syncPodcasts(QString toPath, DeviceProfile profile, std::optional<quint64> rootDevice,
                                    std::shared_ptr<SyncEngine::Outcome> done)
{
    profile.rootPath = toPath;
    if (auto problem = DeviceProfileCheck::rootProblem(toPath, m_rootURL.toLocalFile()))
        throw SyncEngine::SyncError(SyncEngine::SyncError::Kind::profileRefused, *problem);
    if (auto problem = DeviceProfileCheck::folderProblem(profile))
        throw SyncEngine::SyncError(SyncEngine::SyncError::Kind::profileRefused, *problem);
    if (!done)
        done = std::make_shared<SyncEngine::Outcome>();
    // Which episodes go is worked out on the pool, over snapshots.
    QFuture<std::exception_ptr> future =
        runCatching(userInitiatedPool(), [podcasts = m_podcasts, episodes = m_episodes, profile,
                                          root = QUrl::fromLocalFile(toPath), rootDevice, done] {
            PodcastSyncer::sync(PodcastSyncer::episodesToSync(podcasts, episodes, profile), root,
                                profile.podcastsFolder, rootDevice, done.get());
        });
    rethrowIfSet(co_await future);
}

} // namespace zelto
