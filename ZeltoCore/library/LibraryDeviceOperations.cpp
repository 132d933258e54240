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

namespace {

qsizetype indexOfProfile(const QList<DeviceProfile> &profiles, const QUuid &id)
{
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        if (profiles[i].id == id)
            return i;
    }
    return -1;
}

} // namespace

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
    const qsizetype index = indexOfProfile(m_deviceProfiles, profile.id);
    if (index < 0)
        return;
    QList<DeviceProfile> profiles = m_deviceProfiles;
    profiles[index] = profile;
    setDeviceProfiles(std::move(profiles));
}

void Library::deleteDeviceProfile(const QUuid &id)
{
    QList<DeviceProfile> profiles = m_deviceProfiles;
    profiles.removeIf([&id](const DeviceProfile &p) { return p.id == id; });
    setDeviceProfiles(std::move(profiles));
}

void Library::addTracks(const QSet<QUuid> &trackIDs, const QUuid &toDevice)
{
    const qsizetype index = indexOfProfile(m_deviceProfiles, toDevice);
    if (index < 0)
        return;
    const QList<QUuid> &existing = m_deviceProfiles[index].manualTrackIDs;
    const QSet<QUuid> known(existing.begin(), existing.end());
    QList<QUuid> added;
    for (const QUuid &id : trackIDs) {
        if (!known.contains(id))
            added.append(id);
    }
    if (added.isEmpty())
        return;
    QList<DeviceProfile> profiles = m_deviceProfiles;
    profiles[index].manualTrackIDs.append(added);
    setDeviceProfiles(std::move(profiles));
}

void Library::removeTracks(const QSet<QUuid> &trackIDs, const QUuid &fromDevice)
{
    const qsizetype index = indexOfProfile(m_deviceProfiles, fromDevice);
    if (index < 0)
        return;
    QList<DeviceProfile> profiles = m_deviceProfiles;
    profiles[index].manualTrackIDs.removeIf([&trackIDs](const QUuid &id) { return trackIDs.contains(id); });
    setDeviceProfiles(std::move(profiles));
}

QList<Episode> Library::episodesToSync(const Podcast &podcast, const DeviceProfile &profile) const
{
    const auto config = profile.podcastConfigs.constFind(podcast.id);
    if (config != profile.podcastConfigs.constEnd() && !config->enabled)
        return {};
    return PodcastSyncer::downloadedEpisodes(podcast.id, m_episodes);
}

QCoro::Task<> Library::syncPodcasts(QString toPath, DeviceProfile profile)
{
    profile.rootPath = toPath;
    if (auto problem = DeviceProfileCheck::rootProblem(toPath, m_rootURL.toLocalFile()))
        throw SyncEngine::SyncError(SyncEngine::SyncError::Kind::profileRefused, *problem);
    if (auto problem = DeviceProfileCheck::folderProblem(profile))
        throw SyncEngine::SyncError(SyncEngine::SyncError::Kind::profileRefused, *problem);
    QList<PodcastEpisodes> pairs;
    for (const Podcast &podcast : m_podcasts) {
        QList<Episode> episodes = episodesToSync(podcast, profile);
        if (!episodes.isEmpty())
            pairs.append({podcast, std::move(episodes)});
    }
    QFuture<std::exception_ptr> future =
        runCatching(userInitiatedPool(), [pairs, root = QUrl::fromLocalFile(toPath), folder = profile.podcastsFolder] {
            PodcastSyncer::sync(pairs, root, folder);
        });
    rethrowIfSet(co_await future);
}

} // namespace zelto
