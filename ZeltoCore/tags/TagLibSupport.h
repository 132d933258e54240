#pragma once

// Internal to the tag reader and writer: text conversion, field texts and
// named properties (with MP4 freeform items for our own keys). Pictures are
// in TagPictures.h, saving in TagSaving.h.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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
[[nodiscard]] TagLib::ByteVector toByteVector(const QByteArray &data);
[[nodiscard]] QByteArray fromByteVector(const TagLib::ByteVector &data);

// The file system's byte form of a local path, as TagLib opens it.
[[nodiscard]] QByteArray encodedPath(const QString &localPath);

// Whether TagLib opened the file as audio with a tag. An MPEG file in which
// no audio frame can be found (a text file named .mp3) is not audio, though
// TagLib calls it valid.
[[nodiscard]] bool isUsable(const TagLib::FileRef &file);

// ASCII letters upper-cased, as TagLib's property names are.
[[nodiscard]] QString asciiUpper(const QString &text);

// The other spellings some taggers write a property under and other players
// read as it ("ALBUM ARTIST" for "ALBUMARTIST", in ID3v2 user texts and
// Vorbis comments): read as the property where it is missing, and replaced
// by an edit of it. Empty for most names.
[[nodiscard]] const QStringList &propertyAliases(const QString &name);

// The ID3v2 user-text description a property is written under when it
// differs from the property name (MusicBrainz identifiers, Picard's spelling).
[[nodiscard]] QString userTextDescription(const QString &name);
// The user-text frames whose description matches, ignoring letter case.
[[nodiscard]] QList<TagLib::ID3v2::UserTextIdentificationFrame *> userTextFrames(TagLib::ID3v2::Tag *tag,
                                                                                  const QString &description);

// MP4 freeform item name that carries a property TagLib has no MP4 name for.
[[nodiscard]] TagLib::String freeformItemName(const QString &propertyName);
// The MP4 freeform items (of iTunes' mean) named as the property, in any
// letter case ("----:com.apple.iTunes:MUSICBRAINZ_ALBUMID"), which other
// taggers write and TagLib does not read as the property.
[[nodiscard]] TagLib::StringList freeformAliases(TagLib::MP4::Tag *tag, const QString &propertyName);

enum class TextField { title, artist, album, genre, albumArtist };

// How several values of one field (artists, genres) read as one text.
inline const QString valueSeparator = QStringLiteral("; ");

// The text of a basic field (not the album artist) as the library reads it:
// TagLib's text, except that several values the file keeps apart (ID3v2.4
// frames, Vorbis comments, MP4 and APE items) are joined with
// valueSeparator in every format.
[[nodiscard]] QString fieldText(TagLib::File *file, TextField field);

// Named properties of one open file, for reading. MP4 keeps our "ZELTO_*"
// keys in freeform items because its property map refuses unknown names.
class Properties
{
public:
    explicit Properties(TagLib::File *file);

    // First value; a missing property or an empty first value is none.
    [[nodiscard]] std::optional<QString> first(const QString &name) const;
    // Every value, as fieldText() joins several (an album artist of a
    // duet); none when no value is set.
    [[nodiscard]] std::optional<QString> joined(const QString &name) const;

private:
    [[nodiscard]] bool isFreeform(const QString &name) const;
    // The property or, where the file lacks it, its first alias present.
    [[nodiscard]] TagLib::PropertyMap::ConstIterator find(const QString &name) const;

    TagLib::MP4::Tag *m_mp4 = nullptr;
    TagLib::ID3v2::Tag *m_id3v2 = nullptr;
    TagLib::PropertyMap m_map;
};

} // namespace zelto::taglib
