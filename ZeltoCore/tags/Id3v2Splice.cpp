#include "tags/Id3v2Splice.h"

#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

namespace zelto::taglib {

namespace {

TagLib::ID3v2::Tag *id3v2Of(TagLib::File *file)
{
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
        return mpeg->ID3v2Tag();
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file))
        return wav->ID3v2Tag();
    return nullptr;
}

QByteArray bytesOf(const TagLib::ByteVector &data)
{
    return QByteArray(data.data(), qsizetype(data.size()));
}

TagLib::ByteVector syncSafe(quint32 size)
{
    TagLib::ByteVector bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((size >> (7 * (3 - i))) & 0x7F);
    return bytes;
}

// Adds `more` bytes to the size of the RIFF chunk whose data starts at
// `data` and to the RIFF size; false when they are not where they should be.
bool growChunk(TagLib::File *file, long data, quint32 more)
{
    if (data < 20)
        return false;
    file->seek(0);
    const TagLib::ByteVector riff = file->readBlock(8);
    file->seek(data - 8);
    const TagLib::ByteVector chunk = file->readBlock(8);
    if (riff.size() != 8 || chunk.size() != 8 || !riff.startsWith("RIFF"))
        return false;
    const quint64 riffSize = quint64(riff.toUInt(4, false)) + more;
    const quint64 chunkSize = quint64(chunk.toUInt(4, false)) + more;
    if (riffSize > 0xFFFFFFFFu || chunkSize > 0xFFFFFFFFu)
        return false;
    file->seek(4);
    file->writeBlock(TagLib::ByteVector::fromUInt(static_cast<unsigned int>(riffSize), false));
    file->seek(data - 4);
    file->writeBlock(TagLib::ByteVector::fromUInt(static_cast<unsigned int>(chunkSize), false));
    return true;
}

} // namespace

Id3v2Snapshot id3v2Snapshot(TagLib::File *file)
{
    Id3v2Snapshot snapshot;
    TagLib::ID3v2::Tag *tag = id3v2Of(file);
    if (!tag)
        return snapshot;
    for (auto *frame : tag->frameList()) {
        const TagLib::ByteVector rendered = frame->render();
        const unsigned int header = TagLib::ID3v2::Frame::headerSize(4);
        snapshot.frames.append({frame, frameKey(frame->frameID(), rendered.mid(header)), bytesOf(rendered)});
    }
    return snapshot;
}

QSet<QString> touchedFrames(TagLib::File *file, const Id3v2Snapshot &before)
{
    QSet<QString> touched;
    QSet<const void *> present;
    TagLib::ID3v2::Tag *tag = id3v2Of(file);
    if (tag) {
        for (auto *frame : tag->frameList()) {
            present.insert(frame);
            const TagLib::ByteVector rendered = frame->render();
            const QByteArray bytes = bytesOf(rendered);
            // A frame is the one it was by its place in memory and its
            // content; a new frame with the old content changes nothing.
            const bool same = std::any_of(before.frames.cbegin(), before.frames.cend(), [&](const auto &old) {
                return old.frame == frame && old.rendered == bytes;
            });
            if (!same)
                touched.insert(frameKey(frame->frameID(), rendered.mid(TagLib::ID3v2::Frame::headerSize(4))));
        }
    }
    for (const auto &old : before.frames) {
        if (!present.contains(old.frame))
            touched.insert(old.key);
    }
    return touched;
}

Splice keepUntouchedFrames(TagLib::File *file, long offset, const RawTag &before, const QSet<QString> &touched,
                           bool mayGrow)
{
    // A 2.2 tag is written as 2.4: its frames cannot go into it as stored.
    if (!before.whole || before.version < 3 || offset < 0)
        return Splice::skipped;
    file->seek(offset);
    TagLib::ByteVector header = file->readBlock(10);
    // Unsynchronised, with an extended header or a footer, the saved tag is
    // not the plain one the frames can go into.
    if (header.size() != 10 || !header.startsWith("ID3") || header[3] != before.version || (uchar(header[5]) & 0xD0))
        return Splice::skipped;
    const RawTag saved = rawTag(file, offset);
    if (!saved.whole || saved.version != before.version)
        return Splice::skipped;

    QList<const RawFrame *> frames;
    QSet<QString> placed;
    const auto placeSaved = [&](const QString &key) {
        for (const RawFrame &frame : saved.frames) {
            if (frameKey(frame.id, frame.data) == key)
                frames.append(&frame);
        }
        placed.insert(key);
    };
    for (const RawFrame &frame : before.frames) {
        const QString key = frameKey(frame.id, frame.data);
        if (!touched.contains(key))
            frames.append(&frame);
        else if (!placed.contains(key))
            placeSaved(key);
    }
    for (const RawFrame &frame : saved.frames) {
        const QString key = frameKey(frame.id, frame.data);
        if (touched.contains(key) && !placed.contains(key))
            placeSaved(key);
    }

    TagLib::ByteVector content;
    for (const RawFrame *frame : frames)
        content.append(frame->bytes);
    quint32 size = storedSize(header, 6, true);
    if (content.size() > size) {
        if (!mayGrow)
            return Splice::skipped;
        // Room for the frames and the padding TagLib would leave; even, so
        // a WAV chunk keeps the padding byte it has or has none.
        const quint32 more = content.size() - size + 1024 + ((content.size() - size) & 1);
        auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file);
        // The chunk's size and the file's grow with the tag.
        if (wav && !growChunk(file, offset, more))
            return Splice::skipped;
        file->insert(TagLib::ByteVector(more, '\0'), static_cast<unsigned long>(offset + 10 + size), 0);
        size += more;
        header = header.mid(0, 6) + syncSafe(size);
    }
    content.append(TagLib::ByteVector(size - content.size(), '\0'));
    file->seek(offset);
    file->writeBlock(header + content);

    // Proved by our own walk: the frames, in order, as written.
    const RawTag written = rawTag(file, offset);
    bool same = written.whole && written.frames.size() == frames.size();
    for (qsizetype i = 0; same && i < frames.size(); ++i)
        same = written.frames[i].id == frames[i]->id && written.frames[i].bytes == frames[i]->bytes;
    return same ? Splice::done : Splice::failed;
}

} // namespace zelto::taglib
