#include "rip/CDImporter.h"

#include "Clock.h"
#include "Concurrency.h"
#include "files/LibraryOrganizer.h"
#include "rip/DiscRipStrategy.h"
#include "tags/CoverPicture.h"
#include "tags/TagWriter.h"

#include <QCoroFuture>
#include <QDir>
#include <QtConcurrent>

#include <cmath>

namespace zelto::CDImporter {

namespace {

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
        // The track shows a cover only when its file took it: the file's
        // copy is the one read at the next start.
        Track filed = track;
        if (artwork) {
            try {
                TagWriter::writeArtwork(artwork->data, artwork->mimeType, track.url);
            } catch (...) {
                filed.artworkData.reset();
            }
        }
        try {
            // Replacing never deletes the old file before the new one is in place.
            return FiledTrack{LibraryOrganizer::organize(filed, root, overwrite), nullptr};
        } catch (...) {
            return FiledTrack{std::nullopt, std::current_exception()};
        }
    };
}

// The cover as every file gets it (JPEG or PNG), so each ripped track's
// picture in the library is the one its file holds; none when it is no picture.
std::function<std::optional<ArtworkFetcher::ArtworkResult>()>
coverForFiles(std::optional<ArtworkFetcher::ArtworkResult> artwork)
{
    return [artwork = std::move(artwork)]() -> std::optional<ArtworkFetcher::ArtworkResult> {
        if (!artwork || artwork->data.isEmpty())
            return std::nullopt;
        const auto picture = CoverPicture::forFiles(artwork->data).picture;
        if (!picture)
            return std::nullopt;
        return ArtworkFetcher::ArtworkResult{picture->data, picture->mimeType};
    };
}

// Jobs are built outside the coroutine: GCC 12 mishandles lambdas that
// capture a coroutine's parameters or locals.
std::function<bool()> discCheck(TOCReader read, QString bsdName, DiscTOC expected)
{
    return [read = std::move(read), bsdName = std::move(bsdName), expected = std::move(expected)] {
        try {
            return sameDisc(read(bsdName), expected);
        } catch (...) {
            return false;
        }
    };
}

} // namespace

bool sameDisc(const DiscTOC &a, const DiscTOC &b)
{
    return a.trackCount == b.trackCount && a.trackOffsets == b.trackOffsets && a.leadOutOffset == b.leadOutOffset;
}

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

QCoro::Task<std::vector<TrackImportResult>>
importTracks(QString bsdName, DiscTOC toc, ReleaseMetadata release,
             std::optional<ArtworkFetcher::ArtworkResult> artwork, QUrl libraryRoot,
             std::optional<std::vector<qint64>> trackIndices, bool overwrite,
             std::shared_ptr<const DiscRipStrategy> strategy, ProgressCallback onProgress,
             TrackCompleteCallback onTrackComplete, TOCReader currentTOC)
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
    
    if (artwork) {
        QFuture<std::optional<ArtworkFetcher::ArtworkResult>> converting =
            QtConcurrent::run(userInitiatedPool(), coverForFiles(std::move(artwork)));
        artwork = co_await converting;
    }

    std::vector<TrackImportResult> results;
    bool discGone = false;
    for (const qint64 index : indices) {
        TrackImportResult result;
        result.trackIndex = index;

        if (!discGone && currentTOC) {
            QFuture<bool> checking = QtConcurrent::run(userInitiatedPool(), discCheck(currentTOC, bsdName, toc));
            discGone = !co_await checking;
        }
        if (discGone) {
            result.error = std::make_exception_ptr(CDRipper::RipError(CDRipper::RipError::Kind::discChanged));
            results.push_back(result);
            if (onTrackComplete)
                onTrackComplete(result);
            continue;
        }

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
