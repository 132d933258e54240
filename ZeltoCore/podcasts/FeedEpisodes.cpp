#include "podcasts/FeedEpisodes.h"

#include <algorithm>

namespace zelto {

void FeedEpisodes::append(const Episode &episode)
{
    const QByteArray address = episode.remoteURL.toEncoded();
    const QByteArray title = episode.title.toUtf8();
    const QByteArray description = episode.episodeDescription.toUtf8();
    const QByteArray guid = episode.guid ? episode.guid->toUtf8() : QByteArray();
    const qsizetype needed = address.size() + title.size() + description.size() + guid.size();

    if (m_records.isEmpty())
        m_podcastID = episode.podcastID;
    // Appended within its capacity, a block is never moved; a full one is
    // left as it is and a new one begun.
    if (m_blocks.isEmpty() || m_blocks.last().capacity() - m_blocks.last().size() < needed) {
        QByteArray block;
        block.reserve(std::max(needed, kBlockBytes));
        m_blocks.append(std::move(block));
    }
    QByteArray &block = m_blocks.last();

    Record record;
    record.id = episode.id;
    record.publishDate = episode.publishDate;
    record.duration = episode.duration;
    record.block = quint32(m_blocks.size() - 1);
    record.offset = quint32(block.size());
    record.addressBytes = quint32(address.size());
    record.titleBytes = quint32(title.size());
    record.descriptionBytes = quint32(description.size());
    record.guidBytes = episode.guid ? qint32(guid.size()) : -1;
    record.undated = episode.undated;
    block.append(address).append(title).append(description).append(guid);
    m_records.append(record);
}

Episode FeedEpisodes::at(qsizetype index) const
{
    const Record &record = m_records.at(index);
    const char *text = m_blocks.at(record.block).constData() + record.offset;
    Episode episode;
    episode.id = record.id;
    episode.podcastID = m_podcastID;
    episode.remoteURL = QUrl::fromEncoded(QByteArray::fromRawData(text, record.addressBytes));
    text += record.addressBytes;
    episode.title = QString::fromUtf8(text, record.titleBytes);
    text += record.titleBytes;
    episode.episodeDescription = QString::fromUtf8(text, record.descriptionBytes);
    text += record.descriptionBytes;
    if (record.guidBytes >= 0)
        episode.guid = QString::fromUtf8(text, record.guidBytes);
    episode.publishDate = record.publishDate;
    episode.duration = record.duration;
    episode.undated = record.undated;
    return episode;
}

QList<Episode> FeedEpisodes::first(qsizetype count) const
{
    QList<Episode> episodes;
    const qsizetype n = std::clamp<qsizetype>(count, 0, size());
    episodes.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        episodes.append(at(i));
    return episodes;
}

} // namespace zelto
