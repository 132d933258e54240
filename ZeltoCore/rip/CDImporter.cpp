#include "rip/CDImporter.h"

#include "Clock.h"
#include "Concurrency.h"
#include "library/LibraryOrganizer.h"
#include "library/TagWriter.h"
#include "platform/FileError.h"
#include "rip/DiscRipStrategy.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::CDImporter {

using LibraryOrganizer::OrganizerError;

namespace {

bool pathExists(const QByteArray &path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

// rename() that refuses to replace an existing name. Returns 0 or errno.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

int moveInto(const QByteArray &from, const QByteArray &to, bool overwrite)
{
    if (overwrite)
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    return renameNoReplace(from, to);
}

// Copies to a new hidden file in the destination folder; returns its path.
QByteArray copyBeside(const QByteArray &from, const QString &destination)
{
    const QFileInfo dest(destination);
    const QString hidden = dest.dir().filePath(QStringLiteral(".%1.zelto-%2")
                                                   .arg(LibraryOrganizer::truncateUtf8(dest.fileName(), 180))
                                                   .arg(newUuid().toString(QUuid::WithoutBraces)));
    const QByteArray temp = QFile::encodeName(hidden);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw FileError(FileError::Kind::readFailed, QFile::decodeName(from), errno);
    const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        throw FileError(FileError::Kind::writeFailed, hidden, error);
    }
    const auto fail = [&](FileError::Kind kind, int error) {
        ::close(in);
        ::close(out);
        ::unlink(temp.constData());
        throw FileError(kind, hidden, error);
    };
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(FileError::Kind::readFailed, errno);
        }
        if (got == 0)
            break;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = ::write(out, buffer + sent, size_t(got - sent));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(FileError::Kind::writeFailed, errno);
            }
            sent += n;
        }
    }
    if (::fsync(out) != 0)
        fail(FileError::Kind::writeFailed, errno);
    ::close(in);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        throw FileError(FileError::Kind::writeFailed, hidden, error);
    }
    return temp;
}

struct FiledTrack
{
    std::optional<Track> track;
    std::exception_ptr error;
};

CDRipper::ProgressCallback trackProgress(ProgressCallback onProgress, qint64 index)
{
    return [onProgress = std::move(onProgress), index](const CDRipper::Progress &progress) {
        if (onProgress)
            onProgress(index, progress);
    };
}

std::function<FiledTrack()> tagAndFile(Track track, std::optional<ArtworkFetcher::ArtworkResult> artwork, QUrl root,
                                       bool overwrite)
{
    return [track = std::move(track), artwork = std::move(artwork), root = std::move(root), overwrite] {
        try {
            TagWriter::write(track);
        } catch (...) {
            // Tags are a nicety; the audio is what counts.
        }
        if (artwork) {
            try {
                TagWriter::writeArtwork(artwork->data, artwork->mimeType, track.url);
            } catch (...) {
            }
        }
        try {
            return FiledTrack{fileIntoLibrary(track, root, overwrite), nullptr};
        } catch (...) {
            return FiledTrack{std::nullopt, std::current_exception()};
        }
    };
}

} // namespace

Track makeTrack(const ReleaseMetadata &release, qint64 trackIndex, const QUrl &file,
                const std::optional<ArtworkFetcher::ArtworkResult> &artwork)
{
    TrackMetadataStub stub;
    if (trackIndex >= 0 && trackIndex < qint64(release.tracks.size())) {
        stub = release.tracks[size_t(trackIndex)];
    } else {
        stub.number = int(trackIndex + 1);
        stub.title = QStringLiteral("Track %1").arg(trackIndex + 1);
        stub.artist = release.artist;
        stub.duration = 0;
    }

    Track track;
    track.id = newUuid();
    track.url = file;
    track.title = stub.title;
    track.artist = stub.artist;
    track.albumArtist = release.artist;
    track.album = release.title;
    track.genre = release.genre.value_or(QString());
    if (release.year)
        track.year = *release.year;
    track.trackNumber = stub.number;
    if (stub.discNumber)
        track.discNumber = *stub.discNumber;
    else if (release.discNumber)
        track.discNumber = *release.discNumber;
    track.duration = std::isfinite(stub.duration) ? stub.duration : 0;
    track.format = AudioFormat::flac;
    track.dateAdded = currentDate();
    track.externalID = stub.recordingMBID ? *stub.recordingMBID : track.id.toString(QUuid::WithoutBraces).toUpper();
    if (!release.mbid.isEmpty())
        track.releaseMBID = release.mbid;
    track.releaseGroupMBID = release.releaseGroupID;
    if (artwork)
        track.artworkData = artwork->data;
    return track;
}

Track fileIntoLibrary(Track track, const QUrl &root, bool overwrite)
{
    const QUrl destination = LibraryOrganizer::destinationURL(track, root);
    if (destination == track.url)
        return track;
    const QByteArray from = QFile::encodeName(track.url.toLocalFile());
    const QString destinationPath = destination.toLocalFile();
    const QByteArray to = QFile::encodeName(destinationPath);
    if (!pathExists(from))
        throw OrganizerError(OrganizerError::Kind::sourceNotFound);
    if (pathExists(to) && !overwrite)
        throw OrganizerError(OrganizerError::Kind::destinationExists);
    createFolder(QFileInfo(destinationPath).path());

    int error = moveInto(from, to, overwrite);
    if (error == EXDEV) {
        // Another file system: the old file stays until the complete copy
        // replaces it in one rename.
        const QByteArray temp = copyBeside(from, destinationPath);
        error = moveInto(temp, to, overwrite);
        if (error != 0) {
            ::unlink(temp.constData());
        } else {
            ::unlink(from.constData());
        }
    }
    if (error == EEXIST)
        throw OrganizerError(OrganizerError::Kind::destinationExists);
    if (error != 0)
        throw FileError(FileError::Kind::moveFailed, destinationPath, error);
    track.url = destination;
    return track;
}

QCoro::Task<std::vector<TrackImportResult>>
importTracks(QString bsdName, DiscTOC toc, ReleaseMetadata release,
             std::optional<ArtworkFetcher::ArtworkResult> artwork, QUrl libraryRoot,
             std::optional<std::vector<qint64>> trackIndices, bool overwrite,
             std::shared_ptr<const DiscRipStrategy> strategy, ProgressCallback onProgress,
             TrackCompleteCallback onTrackComplete)
{
    std::vector<qint64> indices;
    if (trackIndices) {
        indices = *trackIndices;
    } else {
        for (qint64 i = 0; i < toc.trackCount; ++i)
            indices.push_back(i);
    }

    const QString tempFolder =
        QDir(QDir::tempPath()).filePath(QStringLiteral("zelto_rip_") + newUuid().toString(QUuid::WithoutBraces).toUpper());
    
    std::vector<TrackImportResult> results;
    for (const qint64 index : indices) {
        TrackImportResult result;
        result.trackIndex = index;

        QUrl ripped;
        std::exception_ptr ripError;
        try {
            // Named, not a temporary: g++ 12 destroys temporaries of a
            // co_await expression twice when the awaited work throws.
            auto ripping = strategy->ripTrack(bsdName, toc, index, QUrl::fromLocalFile(tempFolder),
                                              trackProgress(onProgress, index));
            ripped = co_await ripping;
        } catch (...) {
            ripError = std::current_exception();
        }

        if (ripError) {
            result.error = ripError;
        } else {
            const Track track = makeTrack(release, index, ripped, artwork);
            // Tag writes and the move block on disk I/O: off the caller's thread.
            QFuture<FiledTrack> filing =
                QtConcurrent::run(userInitiatedPool(), tagAndFile(track, artwork, libraryRoot, overwrite));
            const FiledTrack filed = co_await filing;
            result.track = filed.track;
            result.error = filed.error;
        }
        results.push_back(result);
        if (onTrackComplete)
            onTrackComplete(result);
    }
    QDir(tempFolder).removeRecursively();
    co_return results;
}

} // namespace zelto::CDImporter
