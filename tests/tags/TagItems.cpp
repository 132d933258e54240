#include "tags/TagItems.h"

#include "support/AudioFixtures.h"

#include <QFile>
#include <QtEndian>

#include <taglib/apetag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/oggfile.h>
#include <taglib/wavfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

namespace zelto::test {

namespace {

quint32 be32(const QByteArray &data, qsizetype at)
{
    return qFromBigEndian<quint32>(data.constData() + at);
}

// The version of the ID3v2 tag starting at `at`, and its frames as TagLib
// renders them: TagLib re-renders every frame of a tag it saves (text
// terminators, UTF-16 byte order), so frames are compared by content.
void id3v2Frames(const QByteArray &data, qsizetype at, TagLib::ID3v2::Tag *tag, QList<TagItem> &items)
{
    if (data.mid(at, 3) != "ID3" || !tag)
        return;
    items.append({QStringLiteral("ID3v2.%1").arg(uchar(data[at + 3])), {}});
    for (auto *frame : tag->frameList()) {
        const TagLib::ByteVector rendered = frame->render();
        QString name = QString::fromLatin1(QByteArray(frame->frameID().data(), frame->frameID().size()));
        // User texts are told apart by their description.
        if (const auto *text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(frame))
            name += QLatin1Char(':') + QString::fromStdString(text->description().to8Bit(true));
        items.append({name, QByteArray(rendered.data(), rendered.size())});
    }
}

void flacBlocks(const QByteArray &data, QList<TagItem> &items)
{
    qsizetype pos = 4;
    for (bool last = false; !last && pos + 4 <= data.size();) {
        const int type = uchar(data[pos]) & 0x7F;
        last = uchar(data[pos]) & 0x80;
        const quint32 size = be32(data, pos) & 0xFFFFFF;
        const QByteArray block = data.mid(pos + 4, size);
        if (type == 4) {
            const quint32 vendor = qFromLittleEndian<quint32>(block.constData());
            items.append({QStringLiteral("VENDOR"), block.mid(4, vendor)});
            qsizetype at = 4 + vendor;
            const quint32 count = qFromLittleEndian<quint32>(block.constData() + at);
            at += 4;
            for (quint32 i = 0; i < count; ++i) {
                const quint32 length = qFromLittleEndian<quint32>(block.constData() + at);
                const QByteArray comment = block.mid(at + 4, length);
                // Field names are case-insensitive; TagLib writes them upper-cased.
                const QString name = QString::fromUtf8(comment.left(comment.indexOf('='))).toUpper();
                items.append({name, name.toUtf8() + comment.mid(comment.indexOf('='))});
                at += 4 + length;
            }
        } else if (type == 6) {
            items.append({QStringLiteral("PICTURE"), block});
        }
        pos += 4 + size;
    }
}

// The children of the MP4 atom whose content spans [from, to).
void mp4Items(const QByteArray &data, qsizetype from, qsizetype to, const QList<QByteArray> &path,
              QList<TagItem> &items)
{
    for (qsizetype pos = from; pos + 8 <= to;) {
        const quint32 size = be32(data, pos);
        if (size < 8)
            return;
        const QByteArray type = data.mid(pos + 4, 4);
        if (path.isEmpty()) {
            QString name = QString::fromLatin1(type);
            if (type == "----") {
                // "mean" then "name", each a full atom holding text.
                const qsizetype nameAt = pos + 8 + be32(data, pos + 8);
                name += QStringLiteral(":") + QString::fromUtf8(data.mid(nameAt + 12, be32(data, nameAt) - 12));
            }
            items.append({name, data.mid(pos, size)});
        } else if (type == path.front()) {
            const qsizetype skip = type == "meta" ? 12 : 8;  // meta is a full atom
            mp4Items(data, pos + skip, pos + size, path.mid(1), items);
        }
        pos += size;
    }
}

} // namespace

QList<TagItem> tagItems(const QString &path)
{
    const QByteArray data = fileBytes(path);
    QList<TagItem> items;
    if (path.endsWith(QStringLiteral(".mp3"))) {
        TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
        id3v2Frames(data, 0, file.ID3v2Tag(), items);
        if (data.size() >= 128 && data.mid(data.size() - 128, 3) == "TAG")
            items.append({QStringLiteral("ID3v1"), data.right(128)});
        if (data.contains("APETAGEX"))
            items.append({QStringLiteral("APE"), {}});
        if (file.hasAPETag()) {
            for (const auto &[key, item] : file.APETag()->itemListMap()) {
                const TagLib::ByteVector rendered = item.render();
                items.append({QStringLiteral("APE:") + QString::fromStdString(key.to8Bit(true)),
                              QByteArray(rendered.data(), rendered.size())});
            }
        }
    } else if (path.endsWith(QStringLiteral(".wav"))) {
        for (qsizetype pos = 12; pos + 8 <= data.size();) {
            const QByteArray id = data.mid(pos, 4);
            const quint32 size = qFromLittleEndian<quint32>(data.constData() + pos + 4);
            // The chunk ids as stored: readers look for them by name.
            items.append({QStringLiteral("chunk:") + QString::fromLatin1(id), {}});
            if (id == "id3 " || id == "ID3 ") {
                TagLib::RIFF::WAV::File file(QFile::encodeName(path).constData(), false);
                id3v2Frames(data, pos + 8, file.ID3v2Tag(), items);
            }
            if (id == "LIST" && data.mid(pos + 8, 4) == "INFO") {
                // Each INFO item with its pad byte, as stored.
                for (qsizetype at = pos + 12; at + 8 <= pos + 8 + size;) {
                    const quint32 length = qFromLittleEndian<quint32>(data.constData() + at + 4);
                    const qsizetype stored = 8 + length + (length & 1);
                    items.append({QStringLiteral("INFO:") + QString::fromLatin1(data.mid(at, 4)), data.mid(at, stored)});
                    at += stored;
                }
            } else if (id == "LIST") {
                items.append({QStringLiteral("LIST"), data.mid(pos, 8 + size)});
            }
            pos += 8 + size + (size & 1);
        }
    } else if (path.endsWith(QStringLiteral(".flac"))) {
        flacBlocks(data, items);
    } else if (path.endsWith(QStringLiteral(".m4a"))) {
        mp4Items(data, 0, data.size(), {"moov", "udta", "meta", "ilst"}, items);
    } else if (path.endsWith(QStringLiteral(".ogg"))) {
        TagLib::Ogg::Vorbis::File file(QFile::encodeName(path).constData(), false);
        for (const auto &[key, values] : file.tag()->fieldListMap()) {
            for (const auto &value : values) {
                const QString name = QString::fromStdString(key.to8Bit(true));
                items.append({name, (name + QLatin1Char('=') + QString::fromStdString(value.to8Bit(true))).toUtf8()});
            }
        }
        for (const auto *picture : file.tag()->pictureList())
            items.append({QStringLiteral("PICTURE"), QByteArray(picture->render().data(), picture->render().size())});
    }
    return items;
}

QStringList itemsMissingFrom(const QList<TagItem> &a, const QList<TagItem> &b)
{
    QList<TagItem> rest = b;
    QStringList missing;
    for (const TagItem &item : a) {
        const qsizetype at = rest.indexOf(item);
        if (at >= 0)
            rest.removeAt(at);
        else
            missing.append(item.name);
    }
    missing.sort();
    return missing;
}

QList<TagItem> itemsOtherThan(const QList<TagItem> &items, const QStringList &names)
{
    QList<TagItem> rest;
    for (const TagItem &item : items) {
        if (!names.contains(item.name))
            rest.append(item);
    }
    return rest;
}

} // namespace zelto::test
