#include "podcasts/FeedEpisodes.h"

#include <algorithm>
#include <cstring>

namespace zelto {

namespace {

enum Flag : quint8 { undated = 1, hasDuration = 2, hasGuid = 4, addressAsText = 8 };

void putLength(QByteArray &out, quint32 value)
{
    while (value >= 0x80) {
        out.append(char(quint8(value) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

quint32 takeLength(const char *&in)
{
    quint32 value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = quint8(*in++);
        value |= quint32(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
}

void putDouble(QByteArray &out, double value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

double takeDouble(const char *&in)
{
    double value = 0;
    std::memcpy(&value, in, sizeof value);
    in += sizeof value;
    return value;
}

} // namespace

void FeedEpisodes::append(const Episode &episode)
{
    const QByteArray address = episode.remoteURL.toEncoded();
    const bool asText = !episode.remoteURL.compactText().isNull();
    const QByteArray title = episode.title.toUtf8();
    const QByteArray description = episode.episodeDescription.toUtf8();
    const QByteArray guid = episode.guid ? episode.guid->toUtf8() : QByteArray();

    QByteArray head;
    quint8 flags = 0;
    if (episode.undated)
        flags |= undated;
    if (episode.duration != 0)
        flags |= hasDuration;
    if (episode.guid)
        flags |= hasGuid;
    if (asText)
        flags |= addressAsText;
    head.append(char(flags));
    putDouble(head, episode.publishDate);
    if (flags & hasDuration)
        putDouble(head, episode.duration);
    putLength(head, quint32(address.size()));
    putLength(head, quint32(title.size()));
    putLength(head, quint32(description.size()));
    if (flags & hasGuid)
        putLength(head, quint32(guid.size()));
    const qsizetype needed = head.size() + address.size() + title.size() + description.size() + guid.size();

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
    m_records.append(Record{episode.id, quint32(m_blocks.size() - 1), quint32(block.size())});
    block.append(head).append(address).append(title).append(description).append(guid);
}

Episode FeedEpisodes::at(qsizetype index) const
{
    const Record &record = m_records.at(index);
    const char *in = m_blocks.at(record.block).constData() + record.offset;
    Episode episode;
    episode.id = record.id;
    episode.podcastID = m_podcastID;
    const auto flags = quint8(*in++);
    episode.undated = flags & undated;
    episode.publishDate = takeDouble(in);
    if (flags & hasDuration)
        episode.duration = takeDouble(in);
    const quint32 addressBytes = takeLength(in);
    const quint32 titleBytes = takeLength(in);
    const quint32 descriptionBytes = takeLength(in);
    const quint32 guidBytes = flags & hasGuid ? takeLength(in) : 0;
    if (flags & addressAsText)
        episode.remoteURL = CompactUrl::fromEncodedText(QByteArray(in, addressBytes));
    else
        episode.remoteURL = QUrl::fromEncoded(QByteArray::fromRawData(in, addressBytes));
    in += addressBytes;
    episode.title = QString::fromUtf8(in, titleBytes);
    in += titleBytes;
    episode.episodeDescription = QString::fromUtf8(in, descriptionBytes);
    in += descriptionBytes;
    if (flags & hasGuid)
        episode.guid = QString::fromUtf8(in, guidBytes);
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
