#pragma once

// Internal to the tag writer: TagLib renders a whole ID3v1 tag from its
// fields (a year of 0, a title Latin-1 cannot hold as zeros).

namespace TagLib {
namespace MPEG {
class File;
}
namespace ID3v1 {
class Tag;
}
} // namespace TagLib

namespace zelto::taglib {

// Rewrites in place, in the ID3v1 tag at the end of the file, only the fields
// whose value differs from what the tag held; everything else keeps its bytes.
void patchId3v1(TagLib::MPEG::File *file, const TagLib::ID3v1::Tag &wanted);

} // namespace zelto::taglib
