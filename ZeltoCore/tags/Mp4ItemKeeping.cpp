#include "tags/Mp4ItemKeeping.h"

#include "tags/TagLibSupport.h"

#include <QHash>
#include <QtEndian>

#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/tiostream.h>

namespace zelto::taglib {

namespace {

struct Atom
{
    qint64 offset = 0;  // of its header
    qint64 length = 0;  // header included
    qint64 content = 0; // where its content starts
    QByteArray type;
};

QByteArray readAt(TagLib::IOStream *stream, qint64 offset, qint64 length)
{
    stream->seek(long(offset));
    return fromByteVector(stream->readBlock(static_cast<unsigned long>(length)));
}

// The atoms between `from` and `to`; none when one runs past `to`. Sizes
// of 64 bits are taken; a size of 0 (to the end) only at the top level,
// where the walk ends at bytes that are no atom (a tag some taggers append).
std::optional<QList<Atom>> children(TagLib::IOStream *stream, qint64 from, qint64 to, bool topLevel)
{
    QList<Atom> atoms;
    for (qint64 at = from; at + 8 <= to;) {
        const QByteArray header = readAt(stream, at, 16);
        if (header.size() < 8)
            return std::nullopt;
        Atom atom;
        atom.offset = at;
        atom.type = header.mid(4, 4);
        atom.length = qFromBigEndian<quint32>(header.constData());
        atom.content = at + 8;
        if (atom.length == 1) {
            if (header.size() < 16)
                return std::nullopt;
            atom.length = qint64(qFromBigEndian<quint64>(header.constData() + 8));
            atom.content = at + 16;
        } else if (atom.length == 0 && topLevel) {
            atom.length = to - at;
        }
        if (atom.length < atom.content - at || atom.length > to - at) {
            if (topLevel)
                break;
            return std::nullopt;
        }
        atoms.append(atom);
        at += atom.length;
    }
    return atoms;
}

std::optional<Atom> child(const QList<Atom> &atoms, const char *type)
{
    for (const Atom &atom : atoms) {
        if (atom.type == type)
            return atom;
    }
    return std::nullopt;
}

// Where the item list sits: `ilst` and the `meta` atom holding it.
struct ItemList
{
    std::optional<Atom> ilst;
    Atom meta;
    QList<Atom> metaChildren;
    bool hasMeta = false;
};

std::optional<ItemList> findItemList(TagLib::IOStream *stream)
{
    const auto top = children(stream, 0, stream->length(), true);
    if (!top)
        return std::nullopt;
    ItemList found;
    const auto moov = child(*top, "moov");
    if (!moov)
        return found;
    const auto inMoov = children(stream, moov->content, moov->offset + moov->length, false);
    if (!inMoov)
        return std::nullopt;
    const auto udta = child(*inMoov, "udta");
    if (!udta)
        return found;
    const auto inUdta = children(stream, udta->content, udta->offset + udta->length, false);
    if (!inUdta)
        return std::nullopt;
    const auto meta = child(*inUdta, "meta");
    if (!meta)
        return found;
    // A full atom (version and flags first), except in some QuickTime files.
    qint64 start = meta->content;
    if (readAt(stream, start, 4) == QByteArray(4, '\0'))
        start += 4;
    const auto inMeta = children(stream, start, meta->offset + meta->length, false);
    if (!inMeta)
        return std::nullopt;
    found.meta = *meta;
    found.metaChildren = *inMeta;
    found.hasMeta = true;
    found.ilst = child(*inMeta, "ilst");
    return found;
}

// The name TagLib gives an item atom: its type, or for a freeform item
// "----:" + its mean + ":" + its name.
QString itemKey(TagLib::IOStream *stream, const Atom &atom)
{
    const QString type = QString::fromLatin1(atom.type);
    // TagLib reads a genre number as the genre's name, and writes it so.
    if (atom.type == "gnre")
        return QStringLiteral("\u00A9gen");
    if (atom.type != "----")
        return type;
    const auto parts = children(stream, atom.content, atom.offset + atom.length, false);
    if (!parts)
        return type;
    const auto text = [&](const char *name) -> std::optional<QString> {
        const auto part = child(*parts, name);
        if (!part || part->offset + part->length < part->content + 4)
            return std::nullopt;
        return QString::fromUtf8(readAt(stream, part->content + 4, part->offset + part->length - part->content - 4));
    };
    const auto mean = text("mean");
    const auto name = text("name");
    if (!mean || !name)
        return type;
    return type + QLatin1Char(':') + *mean + QLatin1Char(':') + *name;
}

QByteArray be32(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QList<Mp4StoredItem> merged(const QList<Mp4StoredItem> &stored, const QList<Mp4StoredItem> &saved,
                            const QSet<QString> &touched)
{
    QList<Mp4StoredItem> kept;
    QSet<QString> placed;
    const auto placeSaved = [&](const QString &key) {
        for (const Mp4StoredItem &item : saved) {
            if (item.key == key)
                kept.append(item);
        }
        placed.insert(key);
    };
    for (const Mp4StoredItem &item : stored) {
        if (!touched.contains(item.key))
            kept.append(item);
        else if (!placed.contains(item.key))
            placeSaved(item.key);
    }
    for (const Mp4StoredItem &item : saved) {
        if (touched.contains(item.key) && !placed.contains(item.key))
            placeSaved(item.key);
    }
    return kept;
}

QList<Mp4StoredItem> itemsOf(TagLib::IOStream *stream, const QList<Atom> &atoms)
{
    QList<Mp4StoredItem> items;
    for (const Atom &atom : atoms)
        items.append({itemKey(stream, atom), readAt(stream, atom.offset, atom.length)});
    return items;
}

} // namespace

std::optional<QList<Mp4StoredItem>> storedMp4Items(TagLib::IOStream *stream)
{
    const auto list = findItemList(stream);
    if (!list)
        return std::nullopt;
    if (!list->ilst)
        return QList<Mp4StoredItem>();
    const auto atoms = children(stream, list->ilst->content, list->ilst->offset + list->ilst->length, false);
    if (!atoms)
        return std::nullopt;
    return itemsOf(stream, *atoms);
}

QByteArray mp4ItemContent(const QString &key, const TagLib::MP4::Item &item)
{
    QByteArray content = QByteArray::number(int(item.atomDataType())) + '\0';
    for (const auto &text : item.toStringList())
        content += fromTagLib(text).toUtf8() + '\0';
    for (const auto &bytes : item.toByteVectorList())
        content += QByteArray::number(bytes.size()) + ':' + fromByteVector(bytes);
    for (const auto &cover : item.toCoverArtList())
        content += QByteArray::number(int(cover.format())) + ':' + QByteArray::number(cover.data().size()) + ':' +
                   fromByteVector(cover.data());
    if (!item.toStringList().isEmpty() || !item.toByteVectorList().isEmpty() || !item.toCoverArtList().isEmpty())
        return content;
    // A number: read as the member TagLib set for that name (the others
    // share its storage and hold nothing of it).
    static const QSet<QString> pairs{QStringLiteral("trkn"), QStringLiteral("disk")};
    static const QSet<QString> flags{QStringLiteral("cpil"), QStringLiteral("pgap"), QStringLiteral("pcst"),
                                     QStringLiteral("hdvd"), QStringLiteral("shwm")};
    static const QSet<QString> ints{QStringLiteral("tmpo"), QStringLiteral("\u00A9mvi"), QStringLiteral("\u00A9mvc")};
    static const QSet<QString> unsignedInts{QStringLiteral("tvsn"), QStringLiteral("tves"), QStringLiteral("cnID"),
                                            QStringLiteral("sfID"), QStringLiteral("atID"), QStringLiteral("geID"),
                                            QStringLiteral("cmID")};
    if (pairs.contains(key)) {
        const auto pair = item.toIntPair();
        return content + QByteArray::number(pair.first) + '/' + QByteArray::number(pair.second);
    }
    if (flags.contains(key))
        return content + QByteArray::number(int(item.toBool()));
    if (ints.contains(key))
        return content + QByteArray::number(item.toInt());
    if (unsignedInts.contains(key))
        return content + QByteArray::number(item.toUInt());
    if (key == QStringLiteral("plID"))
        return content + QByteArray::number(item.toLongLong());
    return content + QByteArray::number(int(item.toByte()));
}

Mp4Snapshot mp4Snapshot(TagLib::File *file)
{
    Mp4Snapshot snapshot;
    auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file);
    if (!mp4 || !mp4->tag())
        return snapshot;
    for (const auto &[name, item] : mp4->tag()->itemMap()) {
        const QString key = fromTagLib(name);
        snapshot.insert(key, mp4ItemContent(key, item));
    }
    return snapshot;
}

QSet<QString> touchedMp4Items(TagLib::File *file, const Mp4Snapshot &before)
{
    const Mp4Snapshot after = mp4Snapshot(file);
    QSet<QString> touched;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value() || !before.contains(it.key()))
            touched.insert(it.key());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            touched.insert(it.key());
    }
    return touched;
}

Mp4Keeping keepUntouchedMp4Items(TagLib::IOStream *stream, const QList<Mp4StoredItem> &stored,
                                 const QSet<QString> &touched, qint64 *room)
{
    const auto list = findItemList(stream);
    if (!list)
        return Mp4Keeping::failed;
    QList<Mp4StoredItem> saved;
    if (list->ilst) {
        const auto atoms = children(stream, list->ilst->content, list->ilst->offset + list->ilst->length, false);
        if (!atoms)
            return Mp4Keeping::failed;
        saved = itemsOf(stream, *atoms);
    }
    const QList<Mp4StoredItem> items = merged(stored, saved, touched);
    QByteArray content;
    for (const Mp4StoredItem &item : items)
        content += item.bytes;
    if (content.size() + 8 > qint64(0xFFFFFFFF))
        return Mp4Keeping::failed;
    const QByteArray ilst = be32(quint32(content.size() + 8)) + "ilst" + content;

    // The list saved (the whole list TagLib wrote), then the free atoms after it.
    qint64 regionEnd = 0;
    qint64 regionStart = 0;
    if (list->ilst) {
        regionStart = list->ilst->offset;
        regionEnd = list->ilst->offset + list->ilst->length;
        bool after = false;
        for (const Atom &atom : list->metaChildren) {
            if (atom.offset == list->ilst->offset) {
                after = true;
            } else if (after && atom.offset == regionEnd && atom.type == "free") {
                regionEnd += atom.length;
            } else if (after) {
                break;
            }
        }
    }
    const qint64 region = regionEnd - regionStart;
    if (!list->ilst || (region != ilst.size() && region < ilst.size() + 8)) {
        // The room item has a header of its own: grow by more than the gap.
        *room = ilst.size() + 8 - region + 64;
        return Mp4Keeping::needsRoom;
    }
    QByteArray bytes = ilst;
    if (region > ilst.size())
        bytes += be32(quint32(region - ilst.size())) + "free" + QByteArray(region - ilst.size() - 8, '\0');
    stream->seek(long(regionStart));
    stream->writeBlock(toByteVector(bytes));

    // Proved by our own walk: the list holds what was written.
    const auto now = storedMp4Items(stream);
    if (!now || now->size() != items.size())
        return Mp4Keeping::failed;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (now->at(i).bytes != items[i].bytes)
            return Mp4Keeping::failed;
    }
    return Mp4Keeping::done;
}

QString mp4RoomItemName()
{
    return QStringLiteral("----:org.zelto:room");
}

} // namespace zelto::taglib
