#pragma once

// Internal to the tag writer: sets one field at a time in the file's own
// tags (in memory), touching only the frames, comments or items of that
// field. TagLib's property maps are never handed back to a file: they drop
// or rebuild what they cannot map (credits with lower-case roles, a user
// text without description, an ID3v1 tag, a WAV's INFO list).

#include "tags/TagLibSupport.h"

#include <QString>

#include <optional>

namespace TagLib {
class File;
namespace APE {
class Tag;
}
namespace ID3v1 {
class Tag;
}
namespace ID3v2 {
class Tag;
}
namespace RIFF::Info {
class Tag;
}
namespace MP4 {
class Tag;
}
namespace Ogg {
class XiphComment;
}
} // namespace TagLib

namespace zelto::taglib {

class FieldWriter
{
public:
    explicit FieldWriter(TagLib::File *file);

    // The empty text removes the field.
    void setText(TextField field, const QString &value);
    // 0 removes the field. A total stored with the number ("3/12") stays.
    void setYear(unsigned int year);
    void setTrack(unsigned int number);
    void setDisc(std::optional<qint64> number);
    // Any other named property (BPM, MusicBrainz identifiers, our own keys);
    // none removes it.
    void setProperty(const QString &name, const std::optional<QString> &value);

private:
    TagLib::ID3v2::Tag *m_id3v2 = nullptr;
    TagLib::ID3v1::Tag *m_id3v1 = nullptr;
    TagLib::APE::Tag *m_ape = nullptr;
    bool m_apeOnly = false;
    TagLib::Ogg::XiphComment *m_xiph = nullptr;
    TagLib::MP4::Tag *m_mp4 = nullptr;
    TagLib::RIFF::Info::Tag *m_info = nullptr;
};

} // namespace zelto::taglib
