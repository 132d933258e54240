/*
 * Holds one release as fetched in full, with its tracks as stubs; each stub becomes a
 * TrackSignature once it is given the album title of its release.
 */
#pragma once

#include "records/TrackSignature.h"

#include <QString>

#include <optional>
#include <vector>

namespace zelto {

struct TrackMetadataStub
{
    int number = 0;
    QString title;
    QString artist;
    double duration = 0;  // seconds; 0 when unknown
    std::optional<QString> recordingMBID;
    std::optional<int> discNumber;

    // The recording's signature, with its release's album title.
    [[nodiscard]] TrackSignature signature(const QString &album) const
    {
        // The duration is passed through unchanged, so a track of unknown length reaches the
        // signature with a duration of 0.
        return TrackSignature(artist, album, title, duration);
    }
};

struct ReleaseMetadata
{
    QString mbid;
    QString title;
    QString artist;
    std::optional<int> year;
    std::vector<TrackMetadataStub> tracks;
    std::optional<int> discNumber;
    std::optional<QString> disambiguation;
    std::optional<QString> status;
    std::optional<QString> releaseGroupID;
    std::optional<QString> genre;
};

} // namespace zelto
