#pragma once

#include "records/AudioFormat.h"
#include "records/CompactOptional.h"
#include "records/Date.h"
#include "records/TrackLocation.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace zelto {

struct TrackSignature;

// What the tag reader returns: a track's descriptive fields without identity.
struct TrackMetadata
{
    QString title;
    QString artist;
    QString albumArtist;
    QString album;
    QString genre;
    std::optional<qint64> year;
    std::optional<qint64> trackNumber;
    std::optional<qint64> discNumber;
    double duration = 0;
    AudioFormat format = AudioFormat::flac;
    std::optional<qint64> bitrate;
    std::optional<qint64> sampleRate;
    std::optional<QByteArray> artworkData;
    std::optional<QString> externalID;
    std::optional<QString> releaseMBID;
    std::optional<QString> releaseGroupMBID;
    std::optional<qint64> bpm;
    QMap<QString, QString> customTags;

    bool operator==(const TrackMetadata &) const = default;
};

// One audio file of the library. artworkData lives in memory only. Its
// optional fields take the compact forms, as a library holds many tracks.
struct Track
{
    QUuid id;
    TrackLocation url;
    QString title;
    QString artist;
    QString albumArtist;
    QString album;
    QString genre;
    OptionalInt year;
    OptionalInt trackNumber;
    OptionalInt discNumber;
    double duration = 0;
    AudioFormat format = AudioFormat::flac;
    OptionalInt bitrate;
    OptionalInt sampleRate;
    Date dateAdded = 0;
    OptionalIDText externalID;
    OptionalText releaseMBID;
    OptionalText releaseGroupMBID;
    OptionalInt bpm;
    QMap<QString, QString> customTags;
    OptionalBytes artworkData;

    bool operator==(const Track &) const = default;

    // This (fresh) track with id, dateAdded and customTags of the stored one.
    [[nodiscard]] Track preservingIdentity(const Track &stored) const;

    // Builds a track from what the tag reader found; a non-finite duration
    // becomes 0 so it can never block a later save.
    [[nodiscard]] static Track fromMetadata(const TrackMetadata &metadata, const QUuid &id, const QUrl &url,
                                            Date dateAdded);

    [[nodiscard]] TrackSignature signature() const;
};

} // namespace zelto
