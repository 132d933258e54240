#include "tags/TagSaving.h"

#include "tags/Id3v1Patch.h"
#include "tags/Id3v2FrameWalk.h"
#include "tags/Id3v2Keeping.h"
#include "tags/Id3v2Splice.h"
#include "tags/Mp4ItemKeeping.h"
#include "tags/RiffInfo.h"
#include "tags/TagLibSupport.h"
#include "tags/VorbisCommentKeeping.h"

#include <QMap>

#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <optional>

namespace zelto::taglib {

namespace {

// Where the file's ID3v2 tag would start; -1 for formats without one.
long id3v2Offset(TagLib::File *file)
{
    if (dynamic_cast<TagLib::MPEG::File *>(file))
        return 0;
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file))
        return riff::id3ChunkData(wav);
    // TagLib reads and rewrites an ID3v2 tag before a FLAC stream too.
    if (dynamic_cast<TagLib::FLAC::File *>(file))
        return 0;
    return -1;
}

} // namespace

std::optional<QString> damagedTag(TagLib::File *file, TagLib::IOStream *stream)
{
    if (!readsEveryFrame(file, id3v2Offset(file))) {
        return QStringLiteral("its ID3v2 tag is damaged, and rewriting it would lose the parts of the tag after "
                              "the damage");
    }
    if (!commentsReadWhole(file)) {
        return QStringLiteral("its comments are damaged (a stated length is wrong), and rewriting them would "
                              "lose the comments other programs still read");
    }
    if (dynamic_cast<TagLib::MP4::File *>(file) && !storedMp4Items(stream)) {
        return QStringLiteral("its list of tags is damaged (a stated size is wrong), and rewriting it would lose "
                              "the tags after the damage");
    }
    return std::nullopt;
}

bool id3v2ReadWhole(TagLib::File *file)
{
    const long offset = id3v2Offset(file);
    if (offset < 0)
        return true;
    file->seek(offset);
    const TagLib::ByteVector header = file->readBlock(10);
    if (header.size() != 10 || !header.startsWith("ID3") || header[3] != 3 || (uchar(header[5]) & 0x40) == 0)
        return true;
    TagLib::ByteVector tag = file->readBlock(storedSize(header, 6, true));
    if (uchar(header[5]) & 0x80)
        tag = resynchronised(tag);
    if (tag.size() < 4)
        return true;
    // The 2.3 text counts the extended header's size (6 or 10) without its
    // own four bytes; TagLib counts them, lands inside the header and reads
    // no frames, and a save would write the tag without them.
    const quint32 size = storedSize(tag, 0, false);
    const bool specForm = (size == 6 || size == 10) && looksLikeFrameId(tag, 4 + size);
    return !specForm || looksLikeFrameId(tag, storedSize(tag, 0, true));
}
TagKinds tagKinds(TagLib::File *file)
{
    TagKinds kinds;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        kinds.id3v1 = mpeg->hasID3v1Tag();
        kinds.ape = mpeg->hasAPETag();
        kinds.id3v2 = mpeg->hasID3v2Tag() || !kinds.ape;
        if (mpeg->hasID3v2Tag())
            kinds.id3v2Version = static_cast<int>(mpeg->ID3v2Tag()->header()->majorVersion());
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        kinds.info = wav->hasInfoTag();
        if (wav->hasID3v2Tag())
            kinds.id3v2Version = static_cast<int>(wav->ID3v2Tag()->header()->majorVersion());
        kinds.id3ChunkId = riff::id3ChunkId(wav);
    }
    return kinds;
}

bool save(TagLib::File *file, TagLib::IOStream *stream, const TagKinds &kinds, const Touched *touched)
{
    // TagLib writes 2.3 and 2.4 only; a 2.2 tag becomes 2.4.
    const auto version = kinds.id3v2Version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        const RawTag stored = touched ? rawTag(mpeg, 0) : RawTag{};
        keepVersion2Date(mpeg->ID3v2Tag(true), mpeg, 0);
        keepVersion2Volume(mpeg->ID3v2Tag(true), mpeg, 0);
        const KeptFrames kept = holdFrames(mpeg->ID3v2Tag(true), kinds.id3v2Version,
                                           rawUserTextsWithoutDescription(mpeg, 0), discardedFromVersion3(mpeg, 0));
        int tags = kinds.id3v2 ? TagLib::MPEG::File::ID3v2 : 0;
        if (kinds.ape)
            tags |= TagLib::MPEG::File::APE;
        // TagLib renders a whole ID3v1 tag from its fields (a year of 0,
        // a non-Latin-1 title as zeros): the old one is patched instead.
        std::optional<TagLib::ID3v1::Tag> id3v1;
        if (kinds.id3v1 && mpeg->ID3v1Tag()) {
            id3v1.emplace();
            TagLib::Tag::duplicate(mpeg->ID3v1Tag(), &*id3v1, true);
        }
        if (!mpeg->save(tags, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate))
            return false;
        if (id3v1)
            patchId3v1(mpeg, *id3v1);
        if (!keepFrames(mpeg, kept))
            return false;
        return !touched || !kinds.id3v2
            || keepUntouchedFrames(mpeg, 0, stored, touched->id3v2Frames, true) != Splice::failed;
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        const long id3 = riff::id3ChunkData(wav);
        const RawTag stored = touched ? rawTag(wav, id3) : RawTag{};
        keepVersion2Date(wav->ID3v2Tag(), wav, id3);
        keepVersion2Volume(wav->ID3v2Tag(), wav, id3);
        const KeptFrames kept = holdFrames(wav->ID3v2Tag(), kinds.id3v2Version, rawUserTextsWithoutDescription(wav, id3),
                                           discardedFromVersion3(wav, id3));
        // The INFO items the edit changed (in TagLib's copy, which it is not
        // let to write: it would rebuild the whole list).
        QMap<QByteArray, QString> info;
        if (kinds.info) {
            const QByteArray stored = riff::infoListData(wav);
            const TagLib::RIFF::Info::Tag onDisk(TagLib::ByteVector(stored.constData(), static_cast<unsigned int>(stored.size())));
            for (const char *id : {riff::title, riff::artist, riff::album, riff::genre, riff::date, riff::track, riff::part}) {
                const TagLib::String now = wav->InfoTag()->fieldText(id);
                if (now != onDisk.fieldText(id))
                    info.insert(id, fromTagLib(now));
            }
        }
        if (!wav->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, version) || !keepFrames(wav, kept))
            return false;
        if (touched && keepUntouchedFrames(wav, riff::id3ChunkData(wav), stored, touched->id3v2Frames, true) == Splice::failed)
            return false;
        // TagLib names the chunk "ID3 "; lower case is the common form.
        const QByteArray id = kinds.id3ChunkId.isEmpty() ? QByteArrayLiteral("id3 ") : kinds.id3ChunkId;
        if (!riff::setId3ChunkId(wav, id) || (!info.isEmpty() && !riff::updateInfo(wav, info)))
            return false;
        // Proved like the rest of the copy: the chunk and the items read back
        // as written (a list that cannot be walked was left alone).
        const QMap<QByteArray, QString> written = riff::infoTexts(wav);
        const bool infoHolds = written.isEmpty()
            || std::all_of(info.keyValueBegin(), info.keyValueEnd(),
                           [&written](const auto &item) { return written.value(item.first) == item.second; });
        const QByteArray chunk = riff::id3ChunkId(wav);
        return infoHolds && (chunk == id || chunk.isEmpty());
    }
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        if (touched) {
            const CommentKeeping own = writeComments(flac, touched->comments, touched->pictures);
            if (own != CommentKeeping::skipped)
                return own == CommentKeeping::done;
        }
        const QByteArray comments = touched ? storedCommentBlock(flac) : QByteArray();
        if (!flac->save())
            return false;
        return !touched || keepUntouchedComments(flac, comments, touched->comments) != CommentKeeping::failed;
    }
    if (dynamic_cast<TagLib::MP4::File *>(file)) {
        const auto stored = touched && stream ? storedMp4Items(stream) : std::nullopt;
        if (!file->save())
            return false;
        // Nothing stored to keep, or a list that cannot be walked: TagLib's
        // list stands, and the proof compares it item by item.
        if (!stored || stored->isEmpty())
            return true;
        qint64 room = 0;
        Mp4Keeping kept = keepUntouchedMp4Items(stream, *stored, touched->mp4Items, &room);
        if (kept == Mp4Keeping::needsRoom) {
            // TagLib moves what follows and fixes the offsets into the media
            // data; the room item is overwritten by the kept list.
            TagLib::MP4::File again(stream, false);
            if (!again.isValid() || !again.tag() || room > 0x7FFFFFFF)
                return false;
            TagLib::ByteVectorList filler;
            filler.append(TagLib::ByteVector(uint(room), '\0'));
            again.tag()->setItem(toTagLib(mp4RoomItemName()), TagLib::MP4::Item(filler));
            if (!again.save())
                return false;
            kept = keepUntouchedMp4Items(stream, *stored, touched->mp4Items, &room);
        }
        return kept == Mp4Keeping::done;
    }
    // An Ogg file whose comments cannot be kept so is saved by TagLib.
    if (touched) {
        if (const auto saved = writeOggComments(file, touched->comments, touched->pictures))
            return *saved;
    }
    return file->save();
}
} // namespace zelto::taglib
