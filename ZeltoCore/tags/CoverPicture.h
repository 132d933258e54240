#pragma once

#include <QByteArray>
#include <QImage>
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

// What a picture became on its way into a file.
enum class Outcome {
    kept,        // JPEG or PNG: its bytes as they were
    converted,   // another image format (WebP, GIF, BMP, TIFF, ...): re-encoded as JPEG, or as PNG when it has transparency
    scaledDown,  // too large for a file: re-encoded as a smaller JPEG
    notAnImage,  // no image that can be decoded: refused
    tooLarge,    // too large, and it could not be made small enough: refused
};

struct Embedding
{
    Outcome outcome = Outcome::notAnImage;
    // What every file gets; none when refused.
    std::optional<Picture> picture;
};

// The one rule for a cover in any audio file: what players of every format
// can show. JPEG and PNG stay as they are; any other image that decodes is
// re-encoded as a high-quality JPEG, or as PNG when some of it is
// transparent (JPEG has no transparency); a picture above `limit`
// (default: what any format can hold) becomes a smaller JPEG. The kind is
// read from the bytes: a MIME type given with them is not trusted.
[[nodiscard]] Embedding forFiles(const QByteArray &data, qint64 limit = -1);

// A picture with no bytes of its own (a bitmap pasted) by the same rule:
// converted to JPEG, or to PNG when some of it is transparent.
[[nodiscard]] Embedding forImage(const QImage &image, qint64 limit = -1);

// The MIME type of bytes already as files hold them: "image/jpeg" or
// "image/png" by their first bytes, empty for anything else. Nothing is
// decoded: for a picture forFiles already gave.
[[nodiscard]] QString storedType(const QByteArray &data);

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
