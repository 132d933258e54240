#pragma once

#include "records/Track.h"
#include "metadata/ReleaseMetadata.h"

#include <QString>

#include <exception>
#include <optional>
#include <set>
#include <vector>

namespace zelto {

// Which tracks of the chosen release the library already holds.
struct ExistingRipInfo
{
    std::set<qint64> presentIndices;  // 0-based disc track indices
    qint64 totalTracks = 0;           // tracks on the disc

    // 0 ... totalTracks - 1 without the present ones, ascending.
    [[nodiscard]] std::vector<qint64> missingIndices() const;

    bool operator==(const ExistingRipInfo &) const = default;
};

// One disc track during and after a rip, at its 0-based index.
struct TrackRipState
{
    enum class Kind { waiting, ripping, done, failed };

    Kind kind = Kind::waiting;
    double fractionComplete = 0;  // ripping
    std::optional<Track> track;   // done
    std::exception_ptr error;     // failed

    [[nodiscard]] static TrackRipState waiting() { return {}; }
    [[nodiscard]] static TrackRipState ripping(double fraction) { return {Kind::ripping, fraction, {}, {}}; }
    [[nodiscard]] static TrackRipState done(Track track) { return {Kind::done, 0, std::move(track), {}}; }
    [[nodiscard]] static TrackRipState failed(std::exception_ptr error) { return {Kind::failed, 0, {}, std::move(error)}; }

    // The text a failed row shows ("" otherwise).
    [[nodiscard]] QString errorMessage() const;
};

// What the rip screen shows; only the fields of the current kind are set.
struct RipState
{
    enum class Kind { lookingUp, lookupFailed, ready, ripping, finished };

    Kind kind = Kind::lookingUp;

    QString message;  // lookupFailed

    std::vector<ReleaseMetadata> allReleases;  // ready
    qsizetype selectedIndex = 0;
    ExistingRipInfo existing;

    std::vector<TrackRipState> tracks;  // ripping, finished
    ReleaseMetadata metadata;

    [[nodiscard]] static RipState lookingUp() { return {}; }
    [[nodiscard]] static RipState lookupFailed(QString message);
    [[nodiscard]] static RipState ready(std::vector<ReleaseMetadata> allReleases, qsizetype selectedIndex,
                                       ExistingRipInfo existing);
    [[nodiscard]] static RipState ripping(std::vector<TrackRipState> tracks, ReleaseMetadata metadata);
    [[nodiscard]] static RipState finished(std::vector<TrackRipState> tracks, ReleaseMetadata metadata);

    [[nodiscard]] bool hasTracks() const { return kind == Kind::ripping || kind == Kind::finished; }
};

} // namespace zelto
