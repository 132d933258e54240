#pragma once

#include "records/Track.h"
#include "metadata/ArtworkFetcher.h"
#include "metadata/DiscTOC.h"
#include "metadata/ReleaseMetadata.h"
#include "rip/CDRipper.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelto {

class DiscRipStrategy;

// Rips chosen tracks of a disc into a private temporary folder, tags them
// with the release's data and cover, and files them into the library layout.
// Leaves the Library object alone: adding the tracks is the caller's job.
namespace CDImporter {

struct TrackImportResult
{
    qint64 trackIndex = 0;          // 0-based on the disc
    std::optional<Track> track;     // filed, with its library url; present exactly on success
    std::exception_ptr error;       // why it failed; set exactly when track is absent

    // The text a screen shows for the error ("" on success).
    [[nodiscard]] QString errorMessage() const { return CDRipper::errorMessage(error); }
};

using ProgressCallback = std::function<void(qint64 trackIndex, const CDRipper::Progress &)>;
using TrackCompleteCallback = std::function<void(const TrackImportResult &)>;
// Reads the table of contents of the disc now in the drive; blocking, throws
// when there is none.
using TOCReader = std::function<DiscTOC(const QString &bsdName)>;

// Never throws: every failure is inside the results, one per entry of the
// track list (all tracks when absent), in that order. Tracks are ripped one
// at a time; onProgress comes from the rip threads, onTrackComplete from the
// importer's own task. The temporary folder "zelto_rip_<UUID>" is removed
// before the call returns. With `currentTOC`, the disc in the drive is
// checked against `toc` before each track: once it differs or is gone, that
// track and every later one fail with RipError::discChanged, so another
// disc is never filed under this one's titles. The cover goes into files
// and tracks as files hold it (CoverPicture::forFiles); one that is no
// picture is dropped.
QCoro::Task<std::vector<TrackImportResult>>
importTracks(QString bsdName, DiscTOC toc, ReleaseMetadata release,
             std::optional<ArtworkFetcher::ArtworkResult> artwork, QUrl libraryRoot,
             std::optional<std::vector<qint64>> trackIndices, bool overwrite,
             std::shared_ptr<const DiscRipStrategy> strategy, ProgressCallback onProgress,
             TrackCompleteCallback onTrackComplete, TOCReader currentTOC = {});

// Whether two tables describe the same disc: the same tracks at the same
// places and the same lead-out.
[[nodiscard]] bool sameDisc(const DiscTOC &a, const DiscTOC &b);

// The track record a ripped file gets (url: the ripped file).
[[nodiscard]] Track makeTrack(const ReleaseMetadata &release, qint64 trackIndex, const QUrl &file,
                              const std::optional<ArtworkFetcher::ArtworkResult> &artwork);

} // namespace CDImporter

} // namespace zelto
