#pragma once

// Internal to the tag reader and writer: embedded pictures in every format.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace TagLib {
class File;
}

namespace zelto::taglib {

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
