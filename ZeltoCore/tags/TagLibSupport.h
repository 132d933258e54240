#pragma once

// Internal to the tag reader and writer: text conversion, named properties
// (with MP4 freeform items for our own keys) and embedded pictures per format.

#include <QByteArray>
#include <QList>
#include <QSet>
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

    TagLib::MP4::Tag *m_mp4 = nullptr;
    TagLib::ID3v2::Tag *m_id3v2 = nullptr;
    TagLib::PropertyMap m_map;
};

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
// With `touched` (the keys of the ID3v2 frames the edit changed, see
// Id3v2Splice.h), every other ID3v2 frame keeps the bytes and the place it
// had, proved by a walk over the saved tag.
[[nodiscard]] bool save(TagLib::File *file, const TagKinds &kinds, const QSet<QString> *touched = nullptr);

// The picture the library shows: the first front cover, else the first
// picture (an MP3's APE front cover counts as a front cover, an MP4's first
// cover as the front); none when there is none or it is empty.
[[nodiscard]] std::optional<QByteArray> shownPicture(TagLib::File *file);
// Older name, kept for the callers outside the tag code.
[[nodiscard]] inline std::optional<QByteArray> firstPicture(TagLib::File *file) { return shownPicture(file); }

// The bytes of every embedded picture, in the file's order (an MP3's APE
// covers after its ID3v2 pictures).
[[nodiscard]] QList<QByteArray> allPictures(TagLib::File *file);

// Replaces the front cover (in memory): the front cover where the file has
// one, else the picture shown in its place, else a new picture; every other
// picture stays where and as it is (an MP3's APE front cover is replaced too).
// None when the format holds no pictures or the data cannot be taken. The
// data must already be what files hold (CoverPicture::forFiles: JPEG or PNG,
// with its MIME type); it is stored as it is in every format. Returns the
// bytes as the file holds them.
[[nodiscard]] std::optional<QByteArray> replaceFrontCover(TagLib::File *file, const QByteArray &data,
                                                          const QString &mimeType);
// Older name, kept for the callers outside the tag code.
[[nodiscard]] inline std::optional<QByteArray> replacePictures(TagLib::File *file, const QByteArray &data,
                                                               const QString &mimeType)
{
    return replaceFrontCover(file, data, mimeType);
}

} // namespace zelto::taglib
