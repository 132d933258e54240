#include "library/Library.h"

// Single-record changes of the podcast and device collections; the track
// ones live with the other track operations.
namespace zelto {

namespace {
// What a merge matches stored episodes by and compares them on.
bool sameForMerges(const Episode &a, const Episode &b)
{
    return a.podcastID == b.podcastID && a.guid == b.guid && a.remoteURL == b.remoteURL && a.title == b.title
        && a.episodeDescription == b.episodeDescription && a.duration == b.duration;
}
} // namespace

void Library::addEpisodes(const QList<Episode> &episodes)
{
    QUuid noted;
    for (const Episode &episode : episodes) {
        m_episodeRecords.append(episode);
        if (episode.podcastID != noted)
            noteEpisodeChange(noted = episode.podcastID);
    }
    changed(Collection::episodes);
}

bool Library::replaceEpisode(const Episode &episode)
{
    const Episode *before = findEpisode(episode.id);
    if (!before)
        return false;
    const Episode old = *before;
    if (!m_episodeRecords.replace(episode))
        return false;
    if (!sameForMerges(old, episode)) {
        noteEpisodeChange(old.podcastID);
        noteEpisodeChange(episode.podcastID);
    }
    changed(Collection::episodes);
    return true;
}

bool Library::modifyEpisode(const QUuid &id, const std::function<void(Episode &)> &edit)
{
    const Episode *before = findEpisode(id);
    if (!before)
        return false;
    const Episode old = *before;
    if (!m_episodeRecords.modify(id, edit))
        return false;
    if (const Episode *now = findEpisode(id); now && !sameForMerges(old, *now)) {
        noteEpisodeChange(old.podcastID);
        noteEpisodeChange(now->podcastID);
    }
    changed(Collection::episodes);
    return true;
}

qsizetype Library::removeEpisodes(const QSet<QUuid> &ids)
{
    QSet<QUuid> podcasts;
    for (const QUuid &id : ids) {
        if (const Episode *episode = findEpisode(id))
            podcasts.insert(episode->podcastID);
    }
    const qsizetype removed = m_episodeRecords.remove(ids);
    if (removed > 0) {
        for (const QUuid &podcastID : std::as_const(podcasts))
            noteEpisodeChange(podcastID);
        changed(Collection::episodes);
    }
    return removed;
}

bool Library::replacePodcast(const Podcast &podcast)
{
    if (!m_podcastRecords.replace(podcast))
        return false;
    changed(Collection::podcasts);
    return true;
}

bool Library::modifyPodcast(const QUuid &id, const std::function<void(Podcast &)> &edit)
{
    if (!m_podcastRecords.modify(id, edit))
        return false;
    changed(Collection::podcasts);
    return true;
}

bool Library::replaceDeviceProfile(const DeviceProfile &profile)
{
    if (!m_deviceProfileRecords.replace(profile))
        return false;
    changed(Collection::deviceProfiles);
    return true;
}

} // namespace zelto
