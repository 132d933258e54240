/*
 * Encodes an episode's texts, date and duration as one byte entry inside a shared block, and
 * decodes them again on demand. appendEntry writes entries, beginning a new block when the last
 * one lacks room. fromEntry and the Episode constructor tie a StoredEpisode to an entry by its
 * block and offset. texts() parses the entry's head into views, from which the accessors build
 * strings and URLs. storedEpisodes converts a whole list and drops the input in batches when it
 * holds the only copy.
 */
#include "podcasts/StoredEpisode.h"

#include <algorithm>
#include <cstring>

namespace zelto {

namespace {

// An entry: two bytes of flags, the date, the duration when not 0, the lengths of
// its texts (LEB128; the optional ones only when present), then the
// address, title, description, guid, local address and failure one after
// another. An address that its encoded text does not give back exactly is
// the QUrl of a block of its own instead.
enum Flag : quint16 {
    undatedFlag = 1,
    hasDuration = 2,
    hasGuid = 4,
    addressAsText = 8,
    hasLocal = 16,
    localAsPath = 32,
    hasFailure = 64,
    remoteInBlock = 128,
    localInBlock = 256,
};

// The low byte comes first, as appendEntry writes it.
quint16 takeFlags(const char *&in)
{
    const auto flags = quint16(quint8(in[0]) | (quint8(in[1]) << 8));
    in += 2;
    return flags;
}

// LEB128 packs seven bits per byte, low bits first, with the high bit set on every byte but the
// last: 300 becomes 0xAC then 0x02, and values below 128 take one byte.
void putLength(QByteArray &out, quint32 value)
{
    while (value >= 0x80) {
        out.append(char(quint8(value) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// Reverses putLength: 0xAC adds 44 and its high bit continues, then 0x02 adds 2 << 7 = 256, giving
// 300.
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

// The raw bytes go through memcpy in host order, because entries start at any offset and a double
// in the block need not be aligned.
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

// Views into m_block's bytes, valid only while that block lives; each absent text is an empty
// view.
struct StoredEpisode::Texts
{
    quint16 flags = 0;
    QByteArrayView address;
    QByteArrayView title;
    QByteArrayView description;
    QByteArrayView guid;
    QByteArrayView local;
    QByteArrayView failure;
};

StoredEpisode::Place StoredEpisode::appendEntry(QList<BlockRef> &blocks, const Episode &episode,
                                                qsizetype blockBytes)
{
    quint16 flags = 0;
    QByteArray address;
    QUrl exactRemote;
    // A remote address that carries its own encoded text is stored as that text. An empty URL
    // writes no bytes and no flag, and reads back as an empty QUrl.
    if (!episode.remoteURL.compactText().isNull()) {
        flags |= addressAsText;
        address = episode.remoteURL.compactText();
    } else if (const QUrl url = episode.remoteURL.toUrl(); !url.isEmpty()) {
        address = url.toEncoded();
        // An encoding that decodes to a different QUrl would not give the address back, so the
        // QUrl itself is kept on the entry's own block.
        if (QUrl::fromEncoded(address) != url) {
            flags |= remoteInBlock;
            address.clear();
            exactRemote = url;
        }
    }
    QByteArray local;
    QUrl exactLocal;
    if (episode.localURL) {
        flags |= hasLocal;
        const QUrl &url = *episode.localURL;
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        // A local file whose path gives back the same QUrl is stored as the plain UTF-8 path; any
        // other local URL goes through the same round-trip test as a remote one.
        if (!path.isEmpty() && QUrl::fromLocalFile(path) == url) {
            flags |= localAsPath;
            local = path.toUtf8();
        } else if (local = url.toEncoded(); QUrl::fromEncoded(local) != url) {
            flags |= localInBlock;
            local.clear();
            exactLocal = url;
        }
    }
    const QByteArray title = episode.title.toUtf8();
    const QByteArray description = episode.episodeDescription.toUtf8();
    const QByteArray guid = episode.guid ? episode.guid->toUtf8() : QByteArray();
    const QByteArray failure = episode.failureReason.toUtf8();
    if (episode.undated)
        flags |= undatedFlag;
    if (episode.duration != 0)
        flags |= hasDuration;
    // hasGuid tells an empty guid from none. Failure needs no such mark, since an empty one and an
    // absent one read back alike.
    if (episode.guid)
        flags |= hasGuid;
    if (!episode.failureReason.isEmpty())
        flags |= hasFailure;

    QByteArray head;
    head.append(char(flags & 0xff)).append(char(flags >> 8));
    putDouble(head, episode.publishDate);
    if (flags & hasDuration)
        putDouble(head, episode.duration);
    putLength(head, quint32(address.size()));
    putLength(head, quint32(title.size()));
    putLength(head, quint32(description.size()));
    if (flags & hasGuid)
        putLength(head, quint32(guid.size()));
    if (flags & hasLocal)
        putLength(head, quint32(local.size()));
    if (flags & hasFailure)
        putLength(head, quint32(failure.size()));
    // For example, with no duration and no optional texts, an address of 40 bytes, a title of 20
    // and a description of 300 make a head of 2 + 8 + 1 + 1 + 2 = 14 bytes, so needed = 374.
    const qsizetype needed =
        head.size() + address.size() + title.size() + description.size() + guid.size() + local.size() + failure.size();

    // Appended within its capacity, a block is never moved; a full one is
    // left as it is and a new one begun, of the size asked for or the
    // entry's own when larger. An entry with an exact address has a block
    // of its own, with no room for another.
    const bool own = (flags & (remoteInBlock | localInBlock)) != 0;
    if (own || blocks.isEmpty() || blocks.constLast()->bytes.capacity() - blocks.constLast()->bytes.size() < needed) {
        BlockRef block(new Block);
        // With blockBytes 65536, a 374-byte entry opens a 65536-byte block that later entries
        // share, while a 100000-byte entry gets a block of exactly its own size.
        block->bytes.reserve(own ? needed : std::max(needed, blockBytes));
        block->remote = exactRemote;
        block->local = exactLocal;
        blocks.append(std::move(block));
    }
    QByteArray &bytes = blocks.last()->bytes;
    const Place place{quint32(blocks.size() - 1), quint32(bytes.size())};
    bytes.append(head).append(address).append(title).append(description).append(guid).append(local).append(failure);
    if (own)
        bytes.squeeze();
    return place;
}

StoredEpisode StoredEpisode::fromEntry(const QUuid &id, const QUuid &podcastID, BlockRef block, quint32 offset)
{
    StoredEpisode stored;
    stored.id = id;
    stored.podcastID = podcastID;
    // Only the head is read here; isPlayed and downloadState are not in the entry and keep their
    // defaults.
    const char *in = block->bytes.constData() + offset;
    const quint16 flags = takeFlags(in);
    stored.undated = flags & undatedFlag;
    stored.publishDate = takeDouble(in);
    if (flags & hasDuration)
        stored.duration = takeDouble(in);
    stored.m_block = std::move(block);
    stored.m_offset = offset;
    return stored;
}

StoredEpisode::StoredEpisode(const Episode &episode)
    : id(episode.id),
      podcastID(episode.podcastID),
      publishDate(episode.publishDate),
      duration(episode.duration),
      isPlayed(episode.isPlayed),
      undated(episode.undated),
      downloadState(episode.downloadState)
{
    // A block of its own, no larger than the entry.
    QList<BlockRef> blocks;
    // Starting from an empty list makes appendEntry begin a block at index 0, which constFirst
    // then takes.
    m_offset = appendEntry(blocks, episode, 0).offset;
    m_block = blocks.constFirst();
}

StoredEpisode::Texts StoredEpisode::texts() const
{
    Texts t;
    // A default-made episode has no block, so every text reads empty and localURL and guid are
    // absent.
    if (!m_block)
        return t;
    const char *in = m_block->bytes.constData() + m_offset;
    t.flags = takeFlags(in);
    in += sizeof(double);
    if (t.flags & hasDuration)
        in += sizeof(double);
    const quint32 addressBytes = takeLength(in);
    const quint32 titleBytes = takeLength(in);
    const quint32 descriptionBytes = takeLength(in);
    // The optional lengths are read only when their flag is set, in the order appendEntry wrote
    // them. An absent one counts as 0, so its view is empty.
    const quint32 guidBytes = t.flags & hasGuid ? takeLength(in) : 0;
    const quint32 localBytes = t.flags & hasLocal ? takeLength(in) : 0;
    const quint32 failureBytes = t.flags & hasFailure ? takeLength(in) : 0;
    const auto take = [&in](quint32 bytes) {
        const QByteArrayView view(in, qsizetype(bytes));
        in += bytes;
        return view;
    };
    t.address = take(addressBytes);
    t.title = take(titleBytes);
    t.description = take(descriptionBytes);
    t.guid = take(guidBytes);
    t.local = take(localBytes);
    t.failure = take(failureBytes);
    return t;
}

QString StoredEpisode::title() const
{
    return QString::fromUtf8(texts().title);
}

QString StoredEpisode::episodeDescription() const
{
    return QString::fromUtf8(texts().description);
}

CompactUrl StoredEpisode::remoteURL() const
{
    const Texts t = texts();
    // The flags pick the form. Encoded text becomes a CompactUrl, remoteInBlock returns the
    // block's QUrl, and otherwise the bytes are decoded, which gives an empty QUrl when there was
    // no address.
    if (t.flags & addressAsText)
        return CompactUrl::fromEncodedText(t.address.toByteArray());
    if (t.flags & remoteInBlock)
        return m_block->remote;
    return QUrl::fromEncoded(t.address.toByteArray());
}

bool StoredEpisode::hasLocalURL() const
{
    // hasLocal lies in the low flag byte, the first byte of the entry, so that one byte answers
    // without parsing the rest.
    return m_block && (quint8(m_block->bytes.at(m_offset)) & hasLocal) != 0;
}

std::optional<QUrl> StoredEpisode::localURL() const
{
    const Texts t = texts();
    if (!(t.flags & hasLocal))
        return std::nullopt;
    if (t.flags & localAsPath)
        return QUrl::fromLocalFile(QString::fromUtf8(t.local));
    if (t.flags & localInBlock)
        return m_block->local;
    return QUrl::fromEncoded(t.local.toByteArray());
}

std::optional<QString> StoredEpisode::guid() const
{
    const Texts t = texts();
    if (!(t.flags & hasGuid))
        return std::nullopt;
    return QString::fromUtf8(t.guid);
}

QString StoredEpisode::failureReason() const
{
    return QString::fromUtf8(texts().failure);
}

Episode StoredEpisode::toEpisode() const
{
    Episode e;
    e.id = id;
    e.podcastID = podcastID;
    e.publishDate = publishDate;
    e.duration = duration;
    e.isPlayed = isPlayed;
    e.undated = undated;
    e.downloadState = downloadState;
    e.title = title();
    e.episodeDescription = episodeDescription();
    e.remoteURL = remoteURL();
    e.localURL = localURL();
    e.guid = guid();
    e.failureReason = failureReason();
    return e;
}

bool operator==(const StoredEpisode &a, const StoredEpisode &b)
{
    if (a.id != b.id || a.podcastID != b.podcastID || a.publishDate != b.publishDate || a.duration != b.duration
        || a.isPlayed != b.isPlayed || a.undated != b.undated || a.downloadState != b.downloadState)
        return false;
    if (a.m_block == b.m_block && a.m_offset == b.m_offset)
        return true;
    const StoredEpisode::Texts x = a.texts();
    const StoredEpisode::Texts y = b.texts();
    if ((x.flags & (hasGuid | hasLocal | hasFailure)) != (y.flags & (hasGuid | hasLocal | hasFailure))
        || x.title != y.title || x.description != y.description || x.guid != y.guid || x.failure != y.failure)
        return false;
    // Addresses written alike are equal; others are compared as addresses.
    const quint16 remoteFlags = addressAsText | remoteInBlock;
    // A block-held address leaves empty bytes, so two of them would match byte for byte whatever
    // their URLs. Those, and addresses written in different forms, are decoded and compared as
    // addresses.
    const bool sameRemote =
        ((x.flags & remoteFlags) == (y.flags & remoteFlags) && !(x.flags & remoteInBlock) && x.address == y.address)
        || a.remoteURL() == b.remoteURL();
    const quint16 localFlags = localAsPath | localInBlock;
    const bool sameLocal =
        ((x.flags & localFlags) == (y.flags & localFlags) && !(x.flags & localInBlock) && x.local == y.local)
        || a.localURL() == b.localURL();
    return sameRemote && sameLocal;
}

RecordList<StoredEpisode> storedEpisodes(QList<Episode> episodes)
{
    std::vector<RecordList<StoredEpisode>::Part> parts(1);
    // Dropping items from a shared list frees nothing, so a shared list is converted in one pass.
    if (!episodes.isDetached()) {
        for (const Episode &episode : std::as_const(episodes))
            parts.front().append(StoredEpisode(episode));
        return RecordList<StoredEpisode>::join(std::move(parts));
    }
    constexpr qsizetype kLetGo = 4096;
    // Otherwise the episodes are converted 4096 at a time and removed from the front. For example,
    // 10,000 episodes go as 4096, 4096 and 1808, and each batch is destroyed before the next is
    // converted.
    while (!episodes.isEmpty()) {
        const qsizetype n = std::min(episodes.size(), kLetGo);
        for (qsizetype i = 0; i < n; ++i)
            parts.front().append(StoredEpisode(episodes.at(i)));
        episodes.remove(0, n);
    }
    return RecordList<StoredEpisode>::join(std::move(parts));
}

} // namespace zelto
