#pragma once

// Internal to the tag writer: whether a file's tags may be rewritten, and the
// save that writes only the tags the file holds, as it holds them.

#include <QByteArray>
#include <QSet>
#include <QString>

namespace TagLib {
class File;
}

namespace zelto::taglib {

// False when the file's ID3v2 tag holds frames TagLib did not read (a 2.3
// extended header sized as the 2.3 text gives it): saving would lose them.
[[nodiscard]] bool id3v2ReadWhole(TagLib::File *file);
// False when TagLib stopped reading the file's ID3v2 tag before its end (at
// a damaged frame): saving would write the tag without the frames after it.
[[nodiscard]] bool id3v2FramesReadWhole(TagLib::File *file);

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
    // Whether the edit changed the pictures too (a cover write).
    bool pictures = false;
};
// With `touched`, every other ID3v2 frame and FLAC Vorbis comment keeps the
// bytes, the place and the name's spelling it had, proved by a walk over the
// saved tag.
[[nodiscard]] bool save(TagLib::File *file, const TagKinds &kinds, const Touched *touched = nullptr);

} // namespace zelto::taglib
