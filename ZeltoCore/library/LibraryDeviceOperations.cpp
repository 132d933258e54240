/*
 * Manages device profiles and hands the library's contents to DeviceSync for planning and running
 * a sync. Each profile edit copies the stored data, changes the copy and stores it back through
 * setDeviceProfiles or replaceDeviceProfile. Planning and syncing are refused while notOpenedWords
 * gives text.
 */
#include "Clock.h"
#include "library/Library.h"
#include "sync/PodcastSyncer.h"
#include "sync/SyncEngine.h"

#include <QPointer>

namespace zelto {

DeviceProfile Library::addDeviceProfile(const QString &name, const QString &rootPath)
{
    DeviceProfile profile;
    profile.id = newUuid();
    profile.name = name;
    profile.rootPath = rootPath;
    // The whole list is copied and stored again, never edited in place.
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
    // Ids already on the device are skipped. The profile is stored only when something was added.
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
    // The profile is stored even when nothing was removed.
    replaceDeviceProfile(profile);
}

QList<Episode> Library::episodesToSync(const Podcast &podcast, const DeviceProfile &profile) const
{
    // A podcast with no config for this device counts as enabled. Only an explicit disabled config
    // gives no episodes.
    const auto config = profile.podcastConfigs.constFind(podcast.id);
    if (config != profile.podcastConfigs.constEnd() && !config->enabled)
        return {};
    return PodcastSyncer::downloadedEpisodes(podcast.id, m_episodes);
}

QCoro::Task<> Library::syncPodcasts(QString toPath, DeviceProfile profile, std::optional<quint64> rootDevice,
                                    std::shared_ptr<SyncEngine::Outcome> done)
{
    // The source carries only the root, podcasts and episodes, with no tracks or playlists.
    return DeviceSync::copyPodcasts(std::move(toPath), std::move(profile),
                                    DeviceSyncSource{{}, {}, {}, m_rootURL, m_podcasts, m_episodes}, rootDevice,
                                    std::move(done));
}

namespace {
// A plan that says why the device may not be synced, and lists nothing.
QCoro::Task<std::shared_ptr<DeviceSync::Plan>> refusedPlan(QString words)
{
    auto plan = std::make_shared<DeviceSync::Plan>();
    // A non-empty refusal is what marks the plan as not to be synced.
    plan->diff.refusal = std::move(words);
    co_return plan;
}
} // namespace

QCoro::Task<std::shared_ptr<DeviceSync::Plan>> Library::planDeviceSync(DeviceProfile profile) const
{
    // It would list every file the device holds of the library for removal.
    if (QString words = notOpenedWords(); !words.isEmpty())
        return refusedPlan(std::move(words));
    DeviceSyncSource source{tracks(), playlists(), smartPlaylists(), m_rootURL, {}, {}};
    // Podcasts and episodes join the plan only when the profile syncs podcasts.
    if (profile.syncPodcasts) {
        source.podcasts = m_podcasts;
        source.episodes = m_episodes;
    }
    return DeviceSync::computePlan(std::move(source), std::move(profile));
}

namespace {
// A task that fails with the refusal when awaited, as the sync would.
QCoro::Task<SyncEngine::Outcome> refusedSync(QString words)
{
    throw Library::LibraryNotOpenedError(std::move(words));
    co_return SyncEngine::Outcome{};
}
} // namespace

QCoro::Task<SyncEngine::Outcome> Library::syncDevice(SyncEngine &engine, SyncDiff diff, DeviceProfile profile,
                                                     SyncEngine::ProgressFunction progress,
                                                     std::shared_ptr<SyncEngine::Outcome> done, std::stop_token stop)
{
    // Its removals would take every file it once put on the device.
    if (QString words = notOpenedWords(); !words.isEmpty())
        return refusedSync(std::move(words));
    // Podcasts are read from the library at each call. The call gives none once the library is
    // destroyed, while tracks and playlists are taken now.
    DeviceSync::PodcastSource podcasts = [library = QPointer<const Library>(this)]() -> std::optional<DeviceSyncSource> {
        if (!library)
            return std::nullopt;
        return DeviceSyncSource{{}, {}, {}, library->rootURL(), library->podcasts(), library->episodes()};
    };
    return DeviceSync::run(engine, std::move(diff), std::move(profile),
                           DeviceSyncSource{tracks(), playlists(), smartPlaylists(), m_rootURL, {}, {}},
                           std::move(podcasts), std::move(progress), std::move(done), std::move(stop));
}

} // namespace zelto
