/*
 * Builds the values the rip screen shows. Each named constructor starts from a default RipState
 * and fills only the fields of its kind. finished is built through ripping and then relabelled, so
 * both kinds carry tracks and metadata the same way.
 */
#include "rip/RipState.h"

#include "rip/CDRipper.h"

namespace zelto {

std::vector<qint64> ExistingRipInfo::missingIndices() const
{
    std::vector<qint64> missing;
    // Only indices below totalTracks are checked, so present indices at or above it are ignored;
    // for example, a total of 4 with {1, 3} present gives {0, 2}.
    for (qint64 index = 0; index < totalTracks; ++index) {
        if (!presentIndices.contains(index))
            missing.push_back(index);
    }
    return missing;
}

QString TrackRipState::errorMessage() const
{
    // Any kind other than failed yields an empty string, even when error is set.
    return kind == Kind::failed ? CDRipper::errorMessage(error) : QString();
}

RipState RipState::lookupFailed(QString message)
{
    RipState state;
    state.kind = Kind::lookupFailed;
    state.message = std::move(message);
    return state;
}

RipState RipState::ready(std::vector<ReleaseMetadata> allReleases, qsizetype selectedIndex, ExistingRipInfo existing)
{
    RipState state;
    state.kind = Kind::ready;
    state.allReleases = std::move(allReleases);
    state.selectedIndex = selectedIndex;
    state.existing = std::move(existing);
    return state;
}

RipState RipState::ripping(std::vector<TrackRipState> tracks, ReleaseMetadata metadata)
{
    RipState state;
    state.kind = Kind::ripping;
    state.tracks = std::move(tracks);
    state.metadata = std::move(metadata);
    return state;
}

RipState RipState::finished(std::vector<TrackRipState> tracks, ReleaseMetadata metadata)
{
    RipState state = ripping(std::move(tracks), std::move(metadata));
    state.kind = Kind::finished;
    return state;
}

} // namespace zelto
