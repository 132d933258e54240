#include "tags/CoverPicture.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace zelto::CoverPicture {

namespace {

constexpr qint64 flacBlockLimit = (1 << 24) - 1;
// Type, MIME and description lengths, width, height, depth, colours, data length.
constexpr qint64 flacPictureFields = 8 * 4;
constexpr int largestSide = 4096;
constexpr int smallestSide = 64;
// A picture kept as it is is decoded only to prove it is one: small is enough.
constexpr int checkedSide = 1024;

const char pngSignature[] = "\x89PNG\r\n\x1A\n";

QByteArray encodedJpeg(const QImage &image, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality))
        return {};
    return bytes;
}

// Whether any pixel is less than fully opaque (a format with an alpha
// channel often has none in use).
bool hasTransparency(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return false;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return true;
        }
    }
    return false;
}

} // namespace

namespace {

// The embedding as it is when it fits a file, else made smaller (or refused).
Embedding fittedEmbedding(Embedding result, qint64 limit)
{
    const qint64 cap = limit < 0 ? maxBytes(result.picture->mimeType) : limit;
    if (result.picture->data.size() <= cap)
        return result;
    auto smaller = fitted(result.picture->data, result.picture->mimeType, limit);
    if (!smaller)
        return Embedding{Outcome::tooLarge, std::nullopt};
    return Embedding{Outcome::scaledDown, std::move(smaller)};
}

} // namespace

qint64 maxBytes(const QString &mimeType)
{
    return flacBlockLimit - flacPictureFields - mimeType.toUtf8().size();
}

std::optional<Picture> fitted(const QByteArray &data, const QString &mimeType, qint64 limit)
{
    if (limit < 0)
        limit = maxBytes(mimeType);
    if (data.size() <= limit)
        return Picture{data, mimeType};

    const QString jpegType = QStringLiteral("image/jpeg");
    limit = std::min(limit, maxBytes(jpegType));
    QBuffer source;
    source.setData(data);
    QImageReader reader(&source);
    QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    // Decoding at no more than the largest side keeps a huge original from
    // needing gigabytes of memory (JPEG decodes scaled for free).
    if (std::max(size.width(), size.height()) > largestSide)
        size = size.scaled(largestSide, largestSide, Qt::KeepAspectRatio);
    reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: flatten onto white as viewers show it.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        flat.setDevicePixelRatio(image.devicePixelRatio());
        QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < flat.height(); ++y) {
            auto *out = reinterpret_cast<QRgb *>(flat.scanLine(y));
            const auto *in = reinterpret_cast<const QRgb *>(converted.constScanLine(y));
            for (int x = 0; x < flat.width(); ++x) {
                const int a = qAlpha(in[x]);
                out[x] = qRgb(qRed(in[x]) + 255 - a, qGreen(in[x]) + 255 - a, qBlue(in[x]) + 255 - a);
            }
        }
        image = flat;
    }
    for (;;) {
        const QByteArray bytes = encodedJpeg(image);
        if (bytes.isEmpty())
            return std::nullopt;
        if (bytes.size() <= limit)
            return Picture{bytes, jpegType};
        const int side = std::max(image.width(), image.height());
        if (side <= smallestSide)
            return std::nullopt;
        // Bytes go roughly with the area; aim a little below the limit.
        const double factor = std::clamp(std::sqrt(double(limit) / double(bytes.size())) * 0.9, 0.25, 0.9);
        image = image.scaled(std::max(1, int(image.width() * factor)), std::max(1, int(image.height() * factor)),
                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
}

Embedding forFiles(const QByteArray &data, qint64 limit)
{
    QBuffer source;
    source.setData(data);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    // The format is read from the bytes, never from what the caller says.
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    if (format.isEmpty() || !size.isValid() || size.isEmpty())
        return {};
    const bool jpeg = format == "jpeg" && data.startsWith("\xFF\xD8\xFF");
    const bool png = format == "png" && data.startsWith(pngSignature);
    // Decoded at a bounded size, so a huge original never needs gigabytes.
    const int side = jpeg || png ? checkedSide : largestSide;
    if (std::max(size.width(), size.height()) > side)
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return {};

    if (!(jpeg || png))
        return forImage(image, limit);
    return fittedEmbedding(Embedding{Outcome::kept, Picture{data, jpeg ? QStringLiteral("image/jpeg")
                                                                         : QStringLiteral("image/png")}},
                           limit);
}

Embedding forImage(const QImage &decoded, qint64 limit)
{
    if (decoded.isNull())
        return {};
    QImage image = decoded;
    if (std::max(image.width(), image.height()) > largestSide)
        image = image.scaled(largestSide, largestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Few players show WebP, GIF, BMP or TIFF covers in any format, and MP4
    // has no type for most of them. A photo as PNG is many times its JPEG:
    // PNG only where transparency needs it.
    QByteArray bytes;
    Embedding result;
    result.outcome = Outcome::converted;
    if (hasTransparency(image)) {
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        if (!image.save(&out, "PNG"))
            return {};
        result.picture = Picture{bytes, QStringLiteral("image/png")};
    } else {
        bytes = encodedJpeg(image.convertToFormat(QImage::Format_RGB32), 95);
        if (bytes.isEmpty())
            return {};
        result.picture = Picture{bytes, QStringLiteral("image/jpeg")};
    }
    return fittedEmbedding(std::move(result), limit);
}

QString storedType(const QByteArray &data)
{
    if (data.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (data.startsWith(pngSignature))
        return QStringLiteral("image/png");
    return {};
}

Geometry geometry(const QByteArray &data)
{
    QBuffer source;
    source.setData(data);
    QImageReader reader(&source);
    const QSize size = reader.size();
    if (!size.isValid())
        return {};
    Geometry result;
    result.width = size.width();
    result.height = size.height();
    const QImage::Format format = reader.imageFormat();
    const QPixelFormat pixel = QImage::toPixelFormat(format);
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono || format == QImage::Format_MonoLSB) {
        // An indexed picture states its palette; reading the header alone does not give it.
        const QImage image = reader.read();
        result.colorDepth = image.isNull() ? 8 : image.depth();
        result.colorCount = image.isNull() ? 0 : int(image.colorCount());
    } else if (format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16) {
        result.colorDepth = int(pixel.bitsPerPixel());
    } else if (format != QImage::Format_Invalid) {
        result.colorDepth = pixel.alphaUsage() == QPixelFormat::UsesAlpha ? 32 : 24;
    }
    return result;
}

} // namespace zelto::CoverPicture
