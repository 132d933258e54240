#pragma once

// Internal to the tag writer: what TagLib drops or changes when it reads and
// renders an ID3v2 tag of another version (a 2.2 date and volume, 2.3 frames
// it discards, 2.4 frames a 2.3 tag carries, user texts without description),
// put back around its save.

#include <QList>

#include <taglib/tbytevector.h>
#include <taglib/tstringlist.h>

namespace TagLib {
class File;
namespace ID3v2 {
class Tag;
}
} // namespace TagLib

namespace zelto::taglib {

// A user text whose description is empty, as the file stores it. TagLib
// reads its text as the description and would write the two swapped.
struct RawUserText
{
    TagLib::ByteVector bytes;
    TagLib::StringList values;
};

// The user texts without description of the ID3v2 tag at `offset`, as a tag
// without unsynchronisation stores them.
[[nodiscard]] QList<RawUserText> rawUserTextsWithoutDescription(TagLib::File *file, long offset);

// TagLib drops an ID3v2.2 tag's day, month and time (TDA, TIM) when it reads
// it: they go back into the date, as "yyyy-MM-ddTHH:mm", while the date still
// holds the tag's year alone.
void keepVersion2Date(TagLib::ID3v2::Tag *tag, TagLib::File *file, long offset);

// TagLib drops an ID3v2.2 tag's volume adjustment (RVA) when it reads it: it
// goes back in as the frame 2.4 has for it, unless the tag has one already.
void keepVersion2Volume(TagLib::ID3v2::Tag *tag, TagLib::File *file, long offset);

// Frames TagLib discards when it reads a 2.3 tag (volume adjustment,
// equalisation, recording dates, audio size), as the file stores them.
[[nodiscard]] QList<TagLib::ByteVector> discardedFromVersion3(TagLib::File *file, long offset);

// Takes the frames TagLib would drop out of the tag, with the raw frames
// given, and puts in their place a private frame of the same size, which
// TagLib does write; once saved, the placeholder is overwritten with the
// frames (keepFrames).
struct KeptFrames
{
    TagLib::ByteVector frames;
    TagLib::ByteVector placeholder;
};
[[nodiscard]] KeptFrames holdFrames(TagLib::ID3v2::Tag *tag, int version, const QList<RawUserText> &userTexts,
                                    const QList<TagLib::ByteVector> &discarded);
[[nodiscard]] bool keepFrames(TagLib::File *file, const KeptFrames &kept);

} // namespace zelto::taglib
