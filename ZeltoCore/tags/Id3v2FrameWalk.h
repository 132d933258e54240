#pragma once

namespace TagLib {
class File;
}

namespace zelto::taglib {

// TagLib reads no frames from an ID3v2.3 tag whose extended header is sized
// as the 2.3 text gives it (6 or 10, without the size's own four bytes): it
// lands inside the header. This walks that tag's frames itself, bounded by
// the tag, after undoing its unsynchronisation, and puts every plainly stored
// frame with a known text encoding into the file's ID3v2 tag in memory, so
// reading shows what the file holds. Compressed, encrypted and grouped frames
// are left out. Returns whether it did; false for every other file, whose
// tag TagLib reads as it is. Saving such a file stays refused
// (id3v2ReadWhole): the frames came from a tag TagLib cannot rewrite.
bool readFramesPastExtendedHeader(TagLib::File *file);

} // namespace zelto::taglib
