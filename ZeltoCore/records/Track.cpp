#include "Track.h"

#include "records/TrackSignature.h"

#include <cmath>

namespace zelto {

Track Track::preservingIdentity(const Track &stored) const
{
    Track merged = *this;
    merged.id = stored.id;
    merged.dateAdded = stored.dateAdded;
    merged.customTags = stored.customTags;
    return merged;
}

Track Track::fromMetadata(const TrackMetadata &m, const QUuid &id, const QUrl &url, Date dateAdded)
{
    Track t;
    t.id = id;
    t.url = url;
    t.title = m.title;
    t.artist = m.artist;
    t.albumArtist = m.albumArtist;
    t.album = m.album;
    t.genre = m.genre;
    t.year = m.year;
    t.trackNumber = m.trackNumber;
    t.discNumber = m.discNumber;
    t.duration = std::isfinite(m.duration) ? m.duration : 0.0;
    t.format = m.format;
    t.bitrate = m.bitrate;
    t.sampleRate = m.sampleRate;
    t.dateAdded = dateAdded;
    t.externalID = m.externalID;
    t.releaseMBID = m.releaseMBID;
    t.releaseGroupMBID = m.releaseGroupMBID;
    t.bpm = m.bpm;
    t.customTags = m.customTags;
    t.artworkData = m.artworkData;
    return t;
}

TrackSignature Track::signature() const
{
    return TrackSignature(*this);
}

} // namespace zelto
