#include "tags/RiffInfo.h"

#include <QStringDecoder>

#include <taglib/tfile.h>

#include <algorithm>

namespace zelto::taglib::riff {

namespace {

struct Chunk
{
    QByteArray id;
    long offset = 0;  // of its header
    quint32 size = 0;
};

quint32 le32(const QByteArray &data, qsizetype at)
{
    return quint32(uchar(data[at])) | (quint32(uchar(data[at + 1])) << 8) | (quint32(uchar(data[at + 2])) << 16)
        | (quint32(uchar(data[at + 3])) << 24);
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

QByteArray read(TagLib::File *file, long offset, long size)
{
    file->seek(offset);
    const TagLib::ByteVector data = file->readBlock(static_cast<unsigned long>(size));
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// The top-level chunks after the RIFF header, as far as they can be walked.
QList<Chunk> chunks(TagLib::File *file)
{
    QList<Chunk> found;
    const long end = file->length();
    if (read(file, 0, 4) != "RIFF")
        return found;
    for (long at = 12; at + 8 <= end;) {
        const QByteArray header = read(file, at, 8);
        if (header.size() != 8)
            break;
        const quint32 size = le32(header, 4);
        found.append({header.left(4), at, size});
        at += 8 + long(size) + long(size & 1);
    }
    return found;
}

std::optional<Chunk> infoChunk(TagLib::File *file)
{
    for (const Chunk &chunk : chunks(file)) {
        if (chunk.id == "LIST" && chunk.size >= 4 && read(file, chunk.offset + 8, 4) == "INFO")
            return chunk;
    }
    return std::nullopt;
}

struct Item
{
    QByteArray id;
    QByteArray value;  // without the pad byte
    QByteArray stored;  // header, value and pad byte, as in the file
};

// The items of an INFO list's data (after "INFO"); none when they overrun it.
std::optional<QList<Item>> items(const QByteArray &data)
{
    QList<Item> found;
    for (qsizetype at = 4; at < data.size();) {
        if (at + 8 > data.size())
            return std::nullopt;
        const quint32 size = le32(data, at + 4);
        if (at + 8 + qsizetype(size) > data.size())
            return std::nullopt;
        const qsizetype stored = 8 + size + ((size & 1) && at + 8 + size < data.size() ? 1 : 0);
        found.append({data.mid(at, 4), data.mid(at + 8, size), data.mid(at, stored)});
        at += stored;
    }
    return found;
}

QByteArray upToNul(const QByteArray &value)
{
    const qsizetype nul = value.indexOf('\0');
    return nul < 0 ? value : value.left(nul);
}

bool isUtf8(const QByteArray &bytes)
{
    // Stateless: a sequence cut short at the end ("Caf\xE9") is an error,
    // not a state waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(bytes);
    return !decoder.hasError() && decoded.toUtf8() == bytes;
}

QString text(const QByteArray &value)
{
    const QByteArray bytes = upToNul(value);
    return isUtf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

bool fitsLatin1(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

} // namespace

QMap<QByteArray, QString> infoTexts(TagLib::File *file)
{
    QMap<QByteArray, QString> texts;
    const auto chunk = infoChunk(file);
    if (!chunk)
        return texts;
    const auto list = items(read(file, chunk->offset + 8, chunk->size));
    if (!list)
        return texts;
    for (const Item &item : *list) {
        if (!texts.contains(item.id))
            texts.insert(item.id, text(item.value));
    }
    return texts;
}

QByteArray infoListData(TagLib::File *file)
{
    const auto chunk = infoChunk(file);
    return chunk ? read(file, chunk->offset + 8, chunk->size) : QByteArray();
}

bool updateInfo(TagLib::File *file, const QMap<QByteArray, QString> &changes)
{
    if (changes.isEmpty())
        return true;
    const auto chunk = infoChunk(file);
    if (!chunk)
        return false;
    const QByteArray data = read(file, chunk->offset + 8, chunk->size);
    const auto list = items(data);
    if (!list)
        return true;  // a list that cannot be walked is left as it is
    // Windows writes INFO texts in its 8-bit code page, and exiftool and
    // Windows read them as Latin-1; ffmpeg writes UTF-8. ASCII tells nothing:
    // a list is UTF-8 only when an item is non-ASCII UTF-8 and none is not UTF-8.
    bool utf8Seen = false;
    bool latin1Seen = false;
    for (const Item &item : *list) {
        const QByteArray bytes = upToNul(item.value);
        if (std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return (uchar(c) & 0x80) != 0; }))
            (isUtf8(bytes) ? utf8Seen : latin1Seen) = true;
    }
    const bool utf8 = utf8Seen && !latin1Seen;
    // A text Latin-1 cannot hold is UTF-8, which ffmpeg and TagLib read whole
    // (the ID3 chunk holds it too); so is one whose Latin-1 bytes would read
    // back as other text, being valid UTF-8 themselves.
    const auto encoded = [utf8](const QString &value) {
        if (!utf8 && fitsLatin1(value)) {
            const QByteArray latin1 = value.toLatin1();
            if (!isUtf8(latin1) || QString::fromUtf8(latin1) == value)
                return latin1;
        }
        return value.toUtf8();
    };
    const auto render = [&encoded](const QByteArray &id, const QString &value) {
        QByteArray bytes = encoded(value) + '\0';
        QByteArray item = id + le32(quint32(bytes.size())) + bytes;
        if (bytes.size() & 1)
            item += '\0';
        return item;
    };
    QByteArray rewritten = "INFO";
    QMap<QByteArray, QString> pending = changes;
    QList<QByteArray> done;
    for (const Item &item : *list) {
        if (!changes.contains(item.id)) {
            rewritten += item.stored;
            continue;
        }
        // A repeated item goes with the first one's change.
        if (done.contains(item.id))
            continue;
        done.append(item.id);
        const QString value = pending.take(item.id);
        if (!value.isEmpty())
            rewritten += render(item.id, value);
    }
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (!it.value().isEmpty())
            rewritten += render(it.key(), it.value());
    }
    if (rewritten == data)
        return true;
    QByteArray replacement = "LIST" + le32(quint32(rewritten.size())) + rewritten;
    if (rewritten.size() & 1)
        replacement += '\0';
    const long oldSize = 8 + long(chunk->size) + long(chunk->size & 1);
    file->insert(TagLib::ByteVector(replacement.constData(), static_cast<unsigned int>(replacement.size())),
                 static_cast<unsigned long>(chunk->offset), static_cast<unsigned long>(oldSize));
    const QByteArray riffSize = le32(quint32(file->length() - 8));
    file->seek(4);
    file->writeBlock(TagLib::ByteVector(riffSize.constData(), 4));
    return true;
}

QByteArray id3ChunkId(TagLib::File *file)
{
    for (const Chunk &chunk : chunks(file)) {
        if (chunk.id == "ID3 " || chunk.id == "id3 ")
            return chunk.id;
    }
    return {};
}

long id3ChunkData(TagLib::File *file)
{
    for (const Chunk &chunk : chunks(file)) {
        if (chunk.id == "ID3 " || chunk.id == "id3 ")
            return chunk.offset + 8;
    }
    return -1;
}

bool setId3ChunkId(TagLib::File *file, const QByteArray &id)
{
    for (const Chunk &chunk : chunks(file)) {
        if (chunk.id == "ID3 " || chunk.id == "id3 ") {
            if (chunk.id != id) {
                file->seek(chunk.offset);
                file->writeBlock(TagLib::ByteVector(id.constData(), 4));
            }
            return true;
        }
    }
    return true;
}

} // namespace zelto::taglib::riff
