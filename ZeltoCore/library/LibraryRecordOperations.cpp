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
// The episode as it is to be held: a change of marks and numbers alone
// keeps the texts where they lie (a feed's shared block) rather than giving
// them a block of their own.
StoredEpisode toStore(const StoredEpisode &before, const Episode &old, const Episode &now)
{
    if (now.title != old.title || now.episodeDescription != old.episodeDescription || now.remoteURL != old.remoteURL
        || now.localURL != old.localURL || now.guid != old.guid || now.failureReason != old.failureReason)
        return StoredEpisode(now);
    StoredEpisode stored = before;
    stored.id = now.id;
    stored.podcastID = now.podcastID;
    stored.publishDate = now.publishDate;
    stored.duration = now.duration;
    stored.isPlayed = now.isPlayed;
    stored.undated = now.undated;
    stored.downloadState = now.downloadState;
    return stored;
}
} // namespace

void Library::addEpisodes(const QList<Episode> &episodes)
{
    QUuid noted;
    for (const Episode &episode : episodes) {
        m_episodeRecords.append(StoredEpisode(episode));
        if (episode.podcastID != noted)
            noteEpisodeChange(noted = episode.podcastID);
    }
    changed(Collection::episodes);
}

bool Library::replaceEpisode(const Episode &episode)
{
    const StoredEpisode *before = findEpisode(episode.id);
    if (!before)
        return false;
    const Episode old = *before;
    if (!m_episodeRecords.replace(toStore(*before, old, episode)))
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
    const StoredEpisode *before = findEpisode(id);
    if (!before)
        return false;
    const Episode old = *before;
    Episode now = old;
    edit(now);
    // An edit that changes the id is refused (the episode stays as it was).
    if (now.id != id || !m_episodeRecords.replace(toStore(*before, old, now)))
        return false;
    if (!sameForMerges(old, now)) {
        noteEpisodeChange(old.podcastID);
        noteEpisodeChange(now.podcastID);
    }
    changed(Collection::episodes);
    return true;
}

qsizetype Library::removeEpisodes(const QSet<QUuid> &ids)
{
    QSet<QUuid> podcasts;
    for (const QUuid &id : ids) {
        if (const StoredEpisode *episode = findEpisode(id))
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
