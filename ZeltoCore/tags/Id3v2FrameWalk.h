#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <taglib/tbytevector.h>

#include <optional>

namespace TagLib {
class File;
class IOStream;
}

namespace zelto::taglib {

// Our own walk over an ID3v2 tag as the file stores it, for what TagLib
// drops or cannot reach.

// A 32-bit size at `at`, sync-safe (7 bits a byte) or plain.
[[nodiscard]] quint32 storedSize(const TagLib::ByteVector &data, unsigned int at, bool syncSafe);
// Undoes ID3v2 unsynchronisation: every 0xFF 0x00 becomes 0xFF.
[[nodiscard]] TagLib::ByteVector resynchronised(const TagLib::ByteVector &data);
// Whether four frame-id characters (A-Z, 0-9) stand at `at`.
[[nodiscard]] bool looksLikeFrameId(const TagLib::ByteVector &tag, unsigned int at);

// One frame of an ID3v2 tag as stored, its content freed of the frame's own
// unsynchronisation and data length; `bytes` is the frame as a tag without
// unsynchronisation holds it (the stored bytes, for a plainly stored frame).
struct RawFrame
{
    TagLib::ByteVector id;
    TagLib::ByteVector data;
    TagLib::ByteVector bytes;
    // Stored compressed, encrypted or grouped: `bytes` is kept as it is, and
    // `data` is the content as far as it can be told (unpacked, after the
    // group byte; as stored where encrypted).
    bool opaque = false;
};

// The frames of the ID3v2 tag at `offset`, bounded and sized as TagLib reads
// them (a 2.4 frame size written as a plain integer, unsynchronisation
// flagged for the whole 2.4 tag), after the unsynchronisation is undone and
// the extended header skipped. Version 0 when there is no tag.
struct RawTag
{
    int version = 0;
    QList<RawFrame> frames;
    // Every frame up to the padding or the tag's end is among `frames`: none
    // was left out as unreadable, and none ran past the tag.
    bool whole = true;
};

enum class ExtendedHeader {
    // Its size counts its own four bytes, in 2.3 tags too: the frames found
    // are the ones TagLib found.
    asTagLibReadsIt,
    // A 2.3 size without its own four bytes (6 or 10), as the 2.3 text gives
    // it; the walk also ends at the first bytes that are no frame id.
    asVersion3TextSays,
};

[[nodiscard]] RawTag rawTag(TagLib::File *file, long offset,
                            ExtendedHeader extended = ExtendedHeader::asTagLibReadsIt);

// What tells a frame from the others of its id where a tag holds several: a
// user text's description and a file identifier's owner ("TXXX:BPM",
// "UFID:http://musicbrainz.org"); the date frames of a 2.3 tag (TYER, TDAT,
// TIME) are one with the 2.4 date (TDRC). Letters upper-cased, as TagLib
// matches descriptions.
[[nodiscard]] QString frameKey(const TagLib::ByteVector &id, const TagLib::ByteVector &data);

// TagLib reads no frames from an ID3v2.3 tag whose extended header is sized
// as the 2.3 text gives it: it lands inside the header. This walks that tag's
// frames itself and puts every plainly stored frame with a known text
// encoding into the file's ID3v2 tag in memory, so reading shows what the
// file holds. Returns whether it did; false for every other file, whose tag
// TagLib reads as it is. Saving such a file stays refused (id3v2ReadWhole):
// the frames came from a tag TagLib cannot rewrite.
bool readFramesPastExtendedHeader(TagLib::File *file);

// Whether TagLib's reading of the ID3v2 tag at `offset` reaches every frame
// the tag holds. TagLib stops at the first frame it cannot take (a damaged
// id, a size past the tag) and a save would write the tag without the rest.
// This walks the tag as TagLib does, frame by frame through TagLib's own
// frame factory, and is true only when the walk ends at the tag's end or at
// padding that is zeros to the end, and false for a header out of range
// (size bytes, flags, version). True where there is no ID3v2 tag.
[[nodiscard]] bool readsEveryFrame(TagLib::File *file, long offset);

// The first bytes of a stream whose ID3v2 tag TagLib would misread, laid
// out as it reads them, the same number of bytes so the audio after the tag
// stays where it is: a 2.4 tag with an extended header or a footer as a
// plain tag (TagLib takes them off the frames' room a second time and misses
// the last frames of a tag without padding), a 2.2 or 2.3 tag without the
// footer flag only 2.4 has (TagLib would count ten bytes of audio as a
// footer and drop them on a save). None for every other stream. Leaves the
// stream at its start, where TagLib expects it.
[[nodiscard]] std::optional<QByteArray> readableHead(TagLib::IOStream *stream);

} // namespace zelto::taglib
