#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelto::CoverPicture {

// The most picture bytes any file gets: what a FLAC metadata block can hold
// beside the picture's MIME type (a block's length has 24 bits). Every format
// keeps to it, so a cover never depends on the format it lands in.
[[nodiscard]] qint64 maxBytes(const QString &mimeType);

struct Picture
{
    QByteArray data;
    QString mimeType;
};

// The picture as it may be embedded: unchanged when it fits, else re-encoded
// as JPEG and scaled down until it does. None when it is too large and cannot
// be decoded (or not made small enough).
[[nodiscard]] std::optional<Picture> fitted(const QByteArray &data, const QString &mimeType,
                                            qint64 limit = -1);

// What a FLAC picture block states about its image; zeros for what cannot be read.
struct Geometry
{
    int width = 0;
    int height = 0;
    int colorDepth = 0;
    int colorCount = 0;
};
[[nodiscard]] Geometry geometry(const QByteArray &data);

} // namespace zelto::CoverPicture
