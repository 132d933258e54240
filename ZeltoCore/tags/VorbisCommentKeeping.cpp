#include "tags/VorbisCommentKeeping.h"

#include "tags/TagLibSupport.h"

#include <QHash>
#include <QList>
#include <QtEndian>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <optional>

namespace zelto::taglib {

namespace {

constexpr int commentType = 4;
constexpr int paddingType = 1;
constexpr int pictureType = 6;

struct Block
{
    int type = 0;
    long offset = 0;  // of its four header bytes
    quint32 length = 0;
    bool last = false;
};

// Where a FLAC file's signature stands: at its start or after an ID3v2 tag
// there; -1 when it is not found there.
long flacStart(TagLib::File *file)
{
    long at = 0;
    file->seek(0);
    const TagLib::ByteVector head = file->readBlock(10);
    if (head.size() == 10 && head.startsWith("ID3")) {
        long size = 0;
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (uchar(head[i]) & 0x7F);
        at = 10 + size + ((uchar(head[3]) == 4 && (uchar(head[5]) & 0x10)) ? 10 : 0);
    }
    file->seek(at);
    return file->readBlock(4) == "fLaC" ? at : -1;
}

// The metadata blocks of a FLAC file, after its signature.
std::optional<QList<Block>> metadataBlocks(TagLib::File *file)
{
    const long start = flacStart(file);
    if (start < 0)
        return std::nullopt;
    QList<Block> blocks;
    long at = start + 4;
    const long end = file->length();
    for (bool last = false; !last;) {
        file->seek(at);
        const TagLib::ByteVector header = file->readBlock(4);
        if (header.size() != 4)
            return std::nullopt;
        Block block;
        block.type = uchar(header[0]) & 0x7F;
        block.last = (uchar(header[0]) & 0x80) != 0;
        block.offset = at;
        block.length = (quint32(uchar(header[1])) << 16) | (quint32(uchar(header[2])) << 8) | uchar(header[3]);
        if (at + 4 + long(block.length) > end)
            return std::nullopt;
        blocks.append(block);
        last = block.last;
        at += 4 + long(block.length);
    }
    return blocks;
}

struct Comments
{
    QByteArray vendor;  // with its length
    QList<QByteArray> entries;  // "NAME=value", as stored
};

// The comments at the start of `block`; with `end`, bytes may follow them
// (an Ogg packet's framing bit and padding) and `end` says where they start.
std::optional<Comments> parseComments(const QByteArray &block, qsizetype *end = nullptr)
{
    const auto le32 = [&block](qsizetype at) -> std::optional<quint32> {
        if (at + 4 > block.size())
            return std::nullopt;
        return qFromLittleEndian<quint32>(block.constData() + at);
    };
    Comments comments;
    const auto vendor = le32(0);
    if (!vendor || 4 + qsizetype(*vendor) > block.size())
        return std::nullopt;
    comments.vendor = block.left(4 + *vendor);
    qsizetype at = 4 + *vendor;
    const auto count = le32(at);
    if (!count)
        return std::nullopt;
    at += 4;
    for (quint32 i = 0; i < *count; ++i) {
        const auto length = le32(at);
        if (!length || at + 4 + qsizetype(*length) > block.size())
            return std::nullopt;
        comments.entries.append(block.mid(at + 4, *length));
        at += 4 + *length;
    }
    if (end)
        *end = at;
    else if (at != block.size())
        return std::nullopt;
    return comments;
}

QByteArray rendered(const Comments &comments)
{
    QByteArray block = comments.vendor;
    const auto le32 = [&block](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        block.append(bytes, 4);
    };
    le32(quint32(comments.entries.size()));
    for (const QByteArray &entry : comments.entries) {
        le32(quint32(entry.size()));
        block.append(entry);
    }
    return block;
}

QByteArray nameOf(const QByteArray &entry)
{
    const qsizetype equals = entry.indexOf('=');
    return equals < 0 ? entry : entry.left(equals);
}

QString keyOf(const QByteArray &entry)
{
    return asciiUpper(QString::fromLatin1(nameOf(entry)));
}

bool holdsPictures(const Comments &comments)
{
    for (const QByteArray &entry : comments.entries) {
        const QString key = keyOf(entry);
        if (key == QStringLiteral("METADATA_BLOCK_PICTURE") || key == QStringLiteral("COVERART"))
            return true;
    }
    return false;
}

QByteArray blockData(TagLib::File *file, const Block &block)
{
    file->seek(block.offset + 4);
    return fromByteVector(file->readBlock(block.length));
}

// `stored`'s comments whose names are not touched as they were, `saved`'s
// comments of each touched name in the place of that name's first comment
// (under the name as it was spelt), new names at the end.
Comments merged(const Comments &stored, const Comments &saved, const QSet<QString> &touched)
{
    Comments kept;
    kept.vendor = stored.vendor;
    QSet<QString> placed;
    QHash<QString, QByteArray> spelling;
    for (const QByteArray &entry : stored.entries)
        spelling.insert(keyOf(entry), nameOf(entry));
    const auto placeSaved = [&](const QString &key) {
        for (const QByteArray &entry : saved.entries) {
            if (keyOf(entry) != key)
                continue;
            const QByteArray name = spelling.value(key, nameOf(entry));
            kept.entries.append(name + entry.mid(nameOf(entry).size()));
        }
        placed.insert(key);
    };
    for (const QByteArray &entry : stored.entries) {
        const QString key = keyOf(entry);
        if (!touched.contains(key))
            kept.entries.append(entry);
        else if (!placed.contains(key))
            placeSaved(key);
    }
    for (const QByteArray &entry : saved.entries) {
        const QString key = keyOf(entry);
        if (touched.contains(key) && !placed.contains(key))
            placeSaved(key);
    }
    return kept;
}

QByteArray blockHeader(int type, bool last, quint32 length)
{
    QByteArray bytes(4, '\0');
    bytes[0] = char((last ? 0x80 : 0) | type);
    bytes[1] = char((length >> 16) & 0xFF);
    bytes[2] = char((length >> 8) & 0xFF);
    bytes[3] = char(length & 0xFF);
    return bytes;
}

// Whether the file's comment block holds `content`, by our own walk.
CommentKeeping provedComments(TagLib::File *file, const QByteArray &content)
{
    const auto now = metadataBlocks(file);
    if (!now)
        return CommentKeeping::failed;
    for (const Block &block : *now) {
        if (block.type == commentType)
            return blockData(file, block) == content ? CommentKeeping::done : CommentKeeping::failed;
    }
    return CommentKeeping::failed;
}

TagLib::Ogg::XiphComment *xiphOf(TagLib::File *file)
{
    // The comments in memory, also those an edit gave a file without any.
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file))
        return flac->xiphComment();
    if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file))
        return vorbis->tag();
    return nullptr;
}

// The touched names' values as the edit left them in memory.
Comments edited(const TagLib::Ogg::XiphComment *comment, const QSet<QString> &touched)
{
    Comments comments;
    const TagLib::Ogg::FieldListMap fields = comment->fieldListMap();
    for (const QString &key : touched) {
        const auto it = fields.find(toTagLib(key));
        if (it == fields.end())
            continue;
        for (const auto &value : it->second)
            comments.entries.append(key.toUtf8() + '=' + fromByteVector(value.data(TagLib::String::UTF8)));
    }
    return comments;
}

} // namespace

bool commentsReadWhole(TagLib::File *file)
{
    // An Ogg Vorbis comment packet: "\3vorbis", then the comments.
    if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file)) {
        const QByteArray packet = fromByteVector(vorbis->packet(1));
        qsizetype used = 0;
        return !packet.startsWith("\x03vorbis") || parseComments(packet.mid(7), &used).has_value();
    }
    if (!dynamic_cast<TagLib::FLAC::File *>(file))
        return true;
    long at = flacStart(file);
    if (at < 0)
        return true;
    at += 4;
    const long end = file->length();
    for (bool last = false; !last;) {
        file->seek(at);
        const TagLib::ByteVector header = file->readBlock(4);
        if (header.size() != 4)
            return false;
        last = (uchar(header[0]) & 0x80) != 0;
        const long length = (long(uchar(header[1])) << 16) | (long(uchar(header[2])) << 8) | uchar(header[3]);
        if (at + 4 + length > end)
            return false;
        if ((uchar(header[0]) & 0x7F) == commentType) {
            qsizetype used = 0;
            if (!parseComments(fromByteVector(file->readBlock(static_cast<unsigned long>(length))), &used))
                return false;
        }
        at += 4 + length;
    }
    return true;
}

CommentSnapshot commentSnapshot(TagLib::File *file)
{
    CommentSnapshot snapshot;
    const TagLib::Ogg::XiphComment *comment = xiphOf(file);
    if (!comment)
        return snapshot;
    for (const auto &[name, values] : comment->fieldListMap()) {
        QStringList texts;
        for (const auto &value : values)
            texts.append(fromTagLib(value));
        snapshot.insert(fromTagLib(name), texts);
    }
    return snapshot;
}

QSet<QString> touchedComments(TagLib::File *file, const CommentSnapshot &before)
{
    const CommentSnapshot after = commentSnapshot(file);
    QSet<QString> touched;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value())
            touched.insert(it.key());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            touched.insert(it.key());
    }
    return touched;
}

qint64 commentBlockSize(TagLib::File *file)
{
    auto *flac = dynamic_cast<TagLib::FLAC::File *>(file);
    if (!flac || !flac->xiphComment())
        return 0;
    return flac->xiphComment()->render(false).size();
}

QByteArray storedCommentBlock(TagLib::File *file)
{
    if (!dynamic_cast<TagLib::FLAC::File *>(file))
        return {};
    const auto blocks = metadataBlocks(file);
    if (!blocks)
        return {};
    for (const Block &block : *blocks) {
        if (block.type == commentType)
            return blockData(file, block);
    }
    return {};
}

CommentKeeping keepUntouchedComments(TagLib::File *file, const QByteArray &before, const QSet<QString> &touched)
{
    const auto stored = parseComments(before);
    if (before.isEmpty() || !stored || holdsPictures(*stored))
        return CommentKeeping::skipped;
    const auto blocks = metadataBlocks(file);
    if (!blocks)
        return CommentKeeping::skipped;
    qsizetype commentAt = -1;
    qsizetype paddingAt = -1;
    for (qsizetype i = 0; i < blocks->size(); ++i) {
        if (blocks->at(i).type == commentType && commentAt < 0)
            commentAt = i;
        else if (blocks->at(i).type == paddingType && commentAt >= 0 && paddingAt < 0)
            paddingAt = i;
    }
    if (commentAt < 0)
        return CommentKeeping::skipped;
    const Block &commentBlock = blocks->at(commentAt);
    const auto saved = parseComments(blockData(file, commentBlock));
    if (!saved)
        return CommentKeeping::skipped;

    const Comments kept = merged(*stored, *saved, touched);
    const QByteArray content = rendered(kept);
    if (content.size() > 0xFFFFFF)
        return CommentKeeping::skipped;

    // The region from the comment block to the padding after it keeps its
    // size: the padding takes the difference.
    const long grow = long(content.size()) - long(commentBlock.length);
    QByteArray region;
    const auto header = [](const Block &block, quint32 length) {
        QByteArray bytes(4, '\0');
        bytes[0] = char((block.last ? 0x80 : 0) | block.type);
        bytes[1] = char((length >> 16) & 0xFF);
        bytes[2] = char((length >> 8) & 0xFF);
        bytes[3] = char(length & 0xFF);
        return bytes;
    };
    region += header(commentBlock, quint32(content.size())) + content;
    if (grow != 0) {
        if (paddingAt < 0 || long(blocks->at(paddingAt).length) < grow)
            return CommentKeeping::skipped;
        for (qsizetype i = commentAt + 1; i < paddingAt; ++i)
            region += header(blocks->at(i), blocks->at(i).length) + blockData(file, blocks->at(i));
        const Block &padding = blocks->at(paddingAt);
        const quint32 length = quint32(long(padding.length) - grow);
        region += header(padding, length) + QByteArray(qsizetype(length), '\0');
    }
    file->seek(commentBlock.offset);
    file->writeBlock(toByteVector(region));

    // Proved by our own walk: the block holds what was written.
    return provedComments(file, content);
}

CommentKeeping writeComments(TagLib::File *file, const QSet<QString> &touched, bool pictures)
{
    auto *flac = dynamic_cast<TagLib::FLAC::File *>(file);
    if (!flac || (!touched.isEmpty() && !flac->xiphComment()))
        return CommentKeeping::skipped;
    const auto blocks = metadataBlocks(file);
    if (!blocks || blocks->isEmpty())
        return CommentKeeping::skipped;
    qsizetype commentAt = -1;
    for (qsizetype i = 0; i < blocks->size() && commentAt < 0; ++i) {
        if (blocks->at(i).type == commentType)
            commentAt = i;
    }
    QByteArray content;
    if (commentAt >= 0) {
        content = blockData(file, blocks->at(commentAt));
        const auto stored = parseComments(content);
        // Pictures kept in comments are TagLib's to write.
        if ((!touched.isEmpty() || pictures) && (!stored || holdsPictures(*stored)))
            return CommentKeeping::skipped;
        if (!touched.isEmpty()) {
            content = rendered(merged(*stored, edited(flac->xiphComment(), touched), touched));
        }
    }
    // A file without comments (as some encoders leave it) gets its block
    // after the stream information, as TagLib renders the new comments.
    const bool newComments = commentAt < 0 && !touched.isEmpty();
    if (newComments)
        content = fromByteVector(flac->xiphComment()->render(false));

    // Every block in its place: the comments as merged, each picture block
    // with the picture TagLib holds for it (in the file's order, the edited
    // one changed in place), new pictures after the others.
    const TagLib::List<TagLib::FLAC::Picture *> held = flac->pictureList();
    auto next = held.begin();
    QList<std::pair<int, QByteArray>> out;
    qsizetype lastPicture = -1;
    bool padded = false;
    for (qsizetype i = 0; i < blocks->size(); ++i) {
        const Block &block = blocks->at(i);
        if (block.type == paddingType) {
            padded = true;
        } else if (i == commentAt) {
            out.append({block.type, content});
        } else if (block.type == pictureType && pictures) {
            if (next != held.end()) {
                out.append({block.type, fromByteVector((*next)->render())});
                lastPicture = out.size() - 1;
                ++next;
            }
        } else {
            out.append({block.type, blockData(file, block)});
            if (block.type == pictureType)
                lastPicture = out.size() - 1;
        }
        if (i == 0 && newComments)
            out.append({commentType, content});
    }
    for (; pictures && next != held.end(); ++next) {
        const qsizetype at = lastPicture >= 0 ? lastPicture + 1 : out.size();
        out.insert(at, {pictureType, fromByteVector((*next)->render())});
        lastPicture = at;
    }
    // The blocks' region, after the signature (and an ID3v2 tag before it,
    // which stays as it is).
    const qint64 regionStart = blocks->front().offset;
    const Block &last = blocks->back();
    const qint64 oldSize = last.offset + 4 + qint64(last.length) - regionStart;
    qint64 newSize = 0;
    for (const auto &[type, data] : out) {
        if (data.size() > 0xFFFFFF)
            return CommentKeeping::skipped;
        newSize += 4 + data.size();
    }
    // The padding takes the difference where it can, else the audio moves.
    if (padded) {
        const qint64 room = oldSize - newSize - 4;
        out.append({paddingType, QByteArray(qsizetype(room >= 0 ? room : 1024), '\0')});
    }
    QByteArray region;
    for (qsizetype i = 0; i < out.size(); ++i)
        region += blockHeader(out[i].first, i + 1 == out.size(), quint32(out[i].second.size())) + out[i].second;
    if (region.size() == oldSize) {
        file->seek(long(regionStart));
        file->writeBlock(toByteVector(region));
    } else {
        file->insert(toByteVector(region), static_cast<unsigned long>(regionStart),
                     static_cast<unsigned long>(oldSize));
    }

    // Proved by our own walk: the blocks, in order, as written.
    const auto now = metadataBlocks(file);
    if (!now || now->size() != out.size())
        return CommentKeeping::failed;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (now->at(i).type != out[i].first || blockData(file, now->at(i)) != out[i].second)
            return CommentKeeping::failed;
    }
    return CommentKeeping::done;
}

namespace {

bool isPicture(const QByteArray &entry)
{
    const QString key = keyOf(entry);
    return key == QStringLiteral("METADATA_BLOCK_PICTURE") || key == QStringLiteral("COVERART");
}

// Whether a stored picture comment is the picture TagLib holds now: the
// picture block it encodes, or for a legacy COVERART the bare image, which
// TagLib reads as a picture of type 0 and MIME type "image/".
bool samePicture(const QByteArray &entry, const TagLib::FLAC::Picture &picture)
{
    const QByteArray data = QByteArray::fromBase64(entry.mid(nameOf(entry).size() + 1));
    if (keyOf(entry) == QStringLiteral("COVERART")) {
        return picture.type() == TagLib::FLAC::Picture::Other && picture.mimeType() == "image/"
            && picture.description().isEmpty() && fromByteVector(picture.data()) == data;
    }
    return fromByteVector(picture.render()) == data;
}

// The comments with each stored picture comment as stored where TagLib still
// holds that picture, the picture as TagLib renders it where it changed, and
// pictures TagLib added after the last one. None where pictures were taken
// away or cannot be matched.
std::optional<Comments> withPictures(const Comments &comments, TagLib::Ogg::XiphComment *tag)
{
    const TagLib::List<TagLib::FLAC::Picture *> held = tag->pictureList();
    Comments out;
    out.vendor = comments.vendor;
    auto next = held.begin();
    qsizetype lastPicture = -1;
    const auto entryOf = [](const TagLib::FLAC::Picture *picture) {
        return QByteArray("METADATA_BLOCK_PICTURE=") + fromByteVector(picture->render()).toBase64();
    };
    for (const QByteArray &entry : comments.entries) {
        if (!isPicture(entry)) {
            out.entries.append(entry);
            continue;
        }
        if (next == held.end())
            return std::nullopt;
        out.entries.append(samePicture(entry, **next) ? entry : entryOf(*next));
        lastPicture = out.entries.size() - 1;
        ++next;
    }
    for (; next != held.end(); ++next) {
        const qsizetype at = lastPicture >= 0 ? lastPicture + 1 : out.entries.size();
        out.entries.insert(at, entryOf(*next));
        lastPicture = at;
    }
    return out;
}

} // namespace

std::optional<bool> writeOggComments(TagLib::File *file, const QSet<QString> &touched, bool pictures)
{
    auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file);
    if (!vorbis || !vorbis->tag())
        return std::nullopt;
    // "\3vorbis", the comments, the framing bit.
    const QByteArray packet = fromByteVector(vorbis->packet(1));
    if (!packet.startsWith("\x03vorbis"))
        return std::nullopt;
    qsizetype end = 0;
    const QByteArray body = packet.mid(7);
    const auto stored = parseComments(body, &end);
    // After the comments: the framing bit, then whatever padding a tagger left.
    if (!stored || end >= body.size() || (body[end] & 1) == 0)
        return std::nullopt;
    // Picture comments are not among TagLib's fields: untouched by an edit
    // of fields, matched with TagLib's pictures by a cover write.
    std::optional<Comments> kept = merged(*stored, edited(vorbis->tag(), touched), touched);
    if (pictures)
        kept = withPictures(*kept, vorbis->tag());
    if (!kept)
        return std::nullopt;
    const QByteArray content = rendered(*kept);
    vorbis->setPacket(1, toByteVector(QByteArray("\x03vorbis") + content + body.mid(end)));
    // The Ogg save pages the packet as set; Vorbis' own would render the
    // comments from TagLib's map first.
    return vorbis->TagLib::Ogg::File::save();
}

} // namespace zelto::taglib
