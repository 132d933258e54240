/*
 * Stores each appended episode as a packed entry in shared blocks plus a small record of where
 * that entry lies. stored and at unpack the entry again, pairing it with the single podcast ID
 * kept for the whole list.
 */
#include "podcasts/FeedEpisodes.h"

#include <algorithm>

namespace zelto {

void FeedEpisodes::append(const Episode &episode)
{
    // The podcast ID is taken from the first episode only.
    if (m_records.isEmpty())
        m_podcastID = episode.podcastID;
    const StoredEpisode::Place place = StoredEpisode::appendEntry(m_blocks, episode, kBlockBytes);
    m_records.append(Record{episode.id, place.block, place.offset});
}

StoredEpisode FeedEpisodes::stored(qsizetype index) const
{
    const Record &record = m_records.at(index);
    return StoredEpisode::fromEntry(record.id, m_podcastID, m_blocks.at(record.block), record.offset);
}

QList<Episode> FeedEpisodes::first(qsizetype count) const
{
    QList<Episode> episodes;
    // Clamped, so a negative count gives none and a count past the end gives all.
    const qsizetype n = std::clamp<qsizetype>(count, 0, size());
    episodes.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        episodes.append(at(i));
    return episodes;
}

} // namespace zelto
