/*
 * Stores the first-albums cache as one file: a QDataStream payload (magic, library identity, album
 * count, then each album's fields and track ids) followed by a 2-byte qChecksum of that payload.
 * load() returns nullopt rather than partial data for an oversized file, a wrong checksum, magic
 * or identity, implausible counts, stream errors or trailing bytes. save() builds the same layout
 * and writes it through SafeFileWriter. Both pin the stream version to Qt 6.0, so the layout does
 * not follow the running Qt's default.
 */
#include "music/SavedFirstAlbums.h"

#include "platform/FileError.h"
#include "platform/SafeFileWriter.h"
#include "StoreLocations.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

namespace zelto {

namespace {

constexpr quint32 kMagic = 0x5a464131;  // "ZFA1"
// Far above any screenful; a larger count is a damaged file.
constexpr quint32 kMostAlbums = 100000;
// 64 MiB; larger files are refused before reading.
constexpr qint64 kMostBytes = qint64(64) << 20;

} // namespace

QString SavedFirstAlbums::path()
{
    return QFileInfo(StoreLocations::libraryURL().toLocalFile()).absolutePath() + QStringLiteral("/.zelto-first-albums");
}

std::optional<std::vector<AlbumFirstPass::Album>> SavedFirstAlbums::load(const QByteArray &identity)
{
    // An empty identity could match nothing, so nothing is loaded.
    if (identity.isEmpty())
        return std::nullopt;
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMostBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // The payload, then its checksum: a file cut short or changed is refused.
    constexpr qsizetype kChecksumBytes = sizeof(quint16);
    if (bytes.size() < kChecksumBytes)
        return std::nullopt;
    const QByteArrayView payload(bytes.constData(), bytes.size() - kChecksumBytes);
    // The tail stream reads the last two bytes as a quint16 in QDataStream's default big-endian
    // order, as save() wrote them.
    QDataStream tail(bytes.sliced(payload.size()));
    quint16 checksum = 0;
    tail >> checksum;
    if (checksum != qChecksum(payload))
        return std::nullopt;

    QDataStream in(payload.toByteArray());
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    QByteArray savedFor;
    quint32 count = 0;
    in >> magic >> savedFor >> count;
    if (in.status() != QDataStream::Ok || magic != kMagic || savedFor != identity || count > kMostAlbums)
        return std::nullopt;
    // Counts are checked against the bytes left before anything is made
    // for them: a damaged count must not ask for gigabytes.
    constexpr qint64 kLeastAlbumBytes = 3 * 4 + 1 + 8 + 16 + 4;
    // 41 bytes is the least one album takes, so a count above bytesAvailable / 41 cannot be real.
    if (qint64(count) > in.device()->bytesAvailable() / kLeastAlbumBytes)
        return std::nullopt;
    std::vector<AlbumFirstPass::Album> albums(count);
    for (AlbumFirstPass::Album &album : albums) {
        bool hasYear = false;
        qint64 year = 0;
        quint32 tracks = 0;
        in >> album.key >> album.artist >> album.album >> hasYear >> year >> album.cover >> tracks;
        // Each track id is 16 bytes in the stream, bounding the track count by the bytes left.
        if (in.status() != QDataStream::Ok || qint64(tracks) > in.device()->bytesAvailable() / 16)
            return std::nullopt;
        // A year is always stored (0 when absent); the flag decides whether it is kept.
        if (hasYear)
            album.year = year;
        album.tracks.resize(tracks);
        for (QUuid &track : album.tracks)
            in >> track;
    }
    // Trailing bytes after the last album also reject the file.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return albums;
}

bool SavedFirstAlbums::save(const QByteArray &identity, const std::vector<AlbumFirstPass::Album> &albums)
{
    if (identity.isEmpty())
        return false;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << kMagic << identity << quint32(albums.size());
        for (const AlbumFirstPass::Album &album : albums) {
            out << album.key << album.artist << album.album << album.year.has_value() << album.year.value_or(0)
                << album.cover << quint32(album.tracks.size());
            for (const QUuid &track : album.tracks)
                out << track;
        }
        // bytes holds the whole payload at this point, so the checksum covers everything before
        // it, matching load().
        out << qChecksum(bytes);
    }
    try {
        SafeFileWriter writer(path());
        writer.open();
        writer.write(bytes);
        writer.commit();
        return true;
    } catch (const FileError &) {
        return false;
    }
}

} // namespace zelto
