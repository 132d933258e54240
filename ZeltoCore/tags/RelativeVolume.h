#pragma once

// Internal to the tag writer: an ID3v2.2 volume adjustment (RVA) as the
// ID3v2.4 frame that took its place (RVA2). TagLib drops RVA when it reads a
// 2.2 tag, and it writes every 2.2 tag back as 2.4.

namespace TagLib {
class ByteVector;
namespace ID3v2 {
class Frame;
}
} // namespace TagLib

namespace zelto::taglib {

// A new RVA2 frame for the content of an RVA frame (its flags, then the
// right and left changes and peaks): one master channel when both channels
// are alike, else front right and front left. Null when the content does
// not hold both changes.
[[nodiscard]] TagLib::ID3v2::Frame *relativeVolumeFromVersion2(const TagLib::ByteVector &rva);

} // namespace zelto::taglib
