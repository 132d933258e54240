#include "library/Library.h"

// Single-record changes of the podcast and device collections; the track
// ones live with the other track operations.
namespace zelto {

void Library::addEpisodes(const QList<Episode> &episodes)
{
    for (const Episode &episode : episodes)
        m_episodeRecords.append(episode);
    changed(Collection::episodes);
}

bool Library::replaceEpisode(const Episode &episode)
{
    if (!m_episodeRecords.replace(episode))
        return false;
    changed(Collection::episodes);
    return true;
}

bool Library::modifyEpisode(const QUuid &id, const std::function<void(Episode &)> &edit)
{
    if (!m_episodeRecords.modify(id, edit))
        return false;
    changed(Collection::episodes);
    return true;
}

qsizetype Library::removeEpisodes(const QSet<QUuid> &ids)
{
    const qsizetype removed = m_episodeRecords.remove(ids);
    if (removed > 0)
        changed(Collection::episodes);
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
