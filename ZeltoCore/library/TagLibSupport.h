#pragma once

// Internal to the tag reader and writer: text conversion, named properties
// (with MP4 freeform items for our own keys) and embedded pictures per format.

#include <QByteArray>
#include <QString>

#include <taglib/tpropertymap.h>
#include <taglib/tstring.h>

#include <optional>

namespace TagLib {
class File;
class FileRef;
namespace MP4 {
class Tag;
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

// MP4 freeform item name that carries a property TagLib has no MP4 name for.
[[nodiscard]] TagLib::String freeformItemName(const QString &propertyName);

// Named properties of one open file. MP4 keeps our "ZELTO_*" keys in freeform
// items because its property map refuses unknown names.
class Properties
{
public:
    explicit Properties(TagLib::File *file);

    // First value; a missing property or an empty first value is none.
    [[nodiscard]] std::optional<QString> first(const QString &name) const;
    void set(const QString &name, const QString &value);
    void remove(const QString &name);
    // Hands the changes to the file's tags (in memory). False when TagLib
    // refused a property this object set.
    [[nodiscard]] bool apply();

private:
    [[nodiscard]] bool isFreeform(const QString &name) const;

    TagLib::File *m_file;
    TagLib::MP4::Tag *m_mp4 = nullptr;
    TagLib::PropertyMap m_map;
    TagLib::StringList m_setNames;
};

// The bytes of the first embedded picture, whatever its type; none when there
// is none or it is empty.
[[nodiscard]] std::optional<QByteArray> firstPicture(TagLib::File *file);

// Replaces every embedded picture with one front cover (in memory). False when
// the format holds no pictures or the data cannot be taken.
[[nodiscard]] bool replacePictures(TagLib::File *file, const QByteArray &data, const QString &mimeType);

} // namespace zelto::taglib
