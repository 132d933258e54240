#pragma once

// Internal to the tag writer: whether a file's tags may be rewritten, and the
// save that writes only the tags the file holds, as it holds them.

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

namespace TagLib {
class File;
class IOStream;
}

namespace zelto::taglib {

// False when the file's ID3v2 tag holds frames TagLib did not read (a 2.3
// extended header sized as the 2.3 text gives it): saving would lose them.
[[nodiscard]] bool id3v2ReadWhole(TagLib::File *file);
// Why a file's tags must not be rewritten because they are damaged, in
// words for the person; none when they may be. One rule for every kind of
// file: a tag TagLib reads only in part (an ID3v2 header out of range or a
// damaged frame in an MP3, a WAV's ID3 chunk or before a FLAC stream; a
// FLAC comment block stated shorter than its comments, an Ogg comment
// running past its packet, an MP4 item sized past its list) would be saved
// as the part it read. `stream` is the one `file` was opened on.
[[nodiscard]] std::optional<QString> damagedTag(TagLib::File *file, TagLib::IOStream *stream);

// Which tags a file holds on disk, so a save writes those and adds no other
// kind (an MP3 gains no ID3v1 tag) and keeps the ID3v2 version and a WAV's
// ID3 chunk id. Taken when the file is opened, before any edit. A WAV's INFO
// list changes only in the items edited (in TagLib's INFO tag), an MP3's
// ID3v1 tag only in the fields that changed.
struct TagKinds
{
    bool id3v1 = false;
    // An MP3 whose only tag is APE gains no ID3v2 tag.
    bool id3v2 = true;
    bool ape = false;
    bool info = false;
    int id3v2Version = 4;
    QByteArray id3ChunkId;
};
[[nodiscard]] TagKinds tagKinds(TagLib::File *file);
// What an edit changed: the keys of the ID3v2 frames (Id3v2Splice.h) and
// the names of a FLAC file's Vorbis comments (VorbisCommentKeeping.h).
struct Touched
{
    QSet<QString> id3v2Frames;
    QSet<QString> comments;
    // The keys of an MP4 file's items (Mp4ItemKeeping.h).
    QSet<QString> mp4Items;
    // Whether the edit changed the pictures too (a cover write).
    bool pictures = false;
};
// With `touched`, every other ID3v2 frame, FLAC Vorbis comment and MP4 item
// keeps the bytes, the place and the name's spelling it had, proved by a
// walk over the saved tag. `stream` is the one `file` was opened on.
[[nodiscard]] bool save(TagLib::File *file, TagLib::IOStream *stream, const TagKinds &kinds,
                        const Touched *touched = nullptr);

} // namespace zelto::taglib
