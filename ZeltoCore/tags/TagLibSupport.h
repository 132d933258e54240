#pragma once

// Internal to the tag reader and writer: text conversion, named properties
// (with MP4 freeform items for our own keys) and embedded pictures per format.

#include <QByteArray>
#include <QList>
#include <QString>

#include <taglib/tpropertymap.h>
#include <taglib/tstring.h>

#include <optional>
#include <utility>

namespace TagLib {
class File;
class FileRef;
namespace MP4 {
class Tag;
}
namespace ID3v2 {
class Tag;
class UserTextIdentificationFrame;
}
} // namespace TagLib

namespace zelto::taglib {

[[nodiscard]] TagLib::String toTagLib(const QString &text);
[[nodiscard]] QString fromTagLib(const TagLib::String &text);

// The file system's byte form of a local path, as TagLib opens it.
[[nodiscard]] QByteArray encodedPath(const QString &localPath);

// Whether TagLib opened the file as audio with a tag. An MPEG file in which
// no audio frame can be found (a text file named .mp3) is not audio, though
// TagLib calls it valid.
[[nodiscard]] bool isUsable(const TagLib::FileRef &file);

// ASCII letters upper-cased, as TagLib's property names are.
[[nodiscard]] QString asciiUpper(const QString &text);

// The ID3v2 user-text description a property is written under when it
// differs from the property name (MusicBrainz identifiers, Picard's spelling).
[[nodiscard]] QString userTextDescription(const QString &name);
// The user-text frames whose description matches, ignoring letter case.
[[nodiscard]] QList<TagLib::ID3v2::UserTextIdentificationFrame *> userTextFrames(TagLib::ID3v2::Tag *tag,
                                                                                  const QString &description);

// MP4 freeform item name that carries a property TagLib has no MP4 name for.
[[nodiscard]] TagLib::String freeformItemName(const QString &propertyName);

// Named properties of one open file, for reading. MP4 keeps our "ZELTO_*"
// keys in freeform items because its property map refuses unknown names.
class Properties
{
public:
    explicit Properties(TagLib::File *file);

    // First value; a missing property or an empty first value is none.
    [[nodiscard]] std::optional<QString> first(const QString &name) const;
    // Whether the name is written under a spelling other tools do not read
    // (ID3v2 user texts of MusicBrainz identifiers in TagLib's spelling).
    [[nodiscard]] bool misspelled(const QString &name) const;

private:
    [[nodiscard]] bool isFreeform(const QString &name) const;

    TagLib::MP4::Tag *m_mp4 = nullptr;
    TagLib::ID3v2::Tag *m_id3v2 = nullptr;
    TagLib::PropertyMap m_map;
};

// Which tags a file holds on disk, so a save writes those and adds no other
// kind (an MP3 gains no ID3v1 tag, a WAV no INFO chunk) and keeps the ID3v2
// version. Taken when the file is opened, before any edit. A WAV's INFO list
// is never rewritten; an MP3's ID3v1 tag only in the fields that changed.
struct TagKinds
{
    bool id3v1 = false;
    bool ape = false;
    bool info = false;
    int id3v2Version = 4;
};
[[nodiscard]] TagKinds tagKinds(TagLib::File *file);
[[nodiscard]] bool save(TagLib::File *file, const TagKinds &kinds);

// The bytes of the first embedded picture, whatever its type; none when there
// is none or it is empty.
[[nodiscard]] std::optional<QByteArray> firstPicture(TagLib::File *file);

// Replaces every embedded picture (an MP3's APE cover too) with one front
// cover (in memory). False when the format holds no pictures or the data
// cannot be taken. The data must already fit the format.
// Returns the bytes as the file holds them (an MP4 takes JPEG or PNG only).
[[nodiscard]] std::optional<QByteArray> replacePictures(TagLib::File *file, const QByteArray &data,
                                                     const QString &mimeType);

} // namespace zelto::taglib
