#pragma once

#include "metadata/ReleaseMetadata.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// Field rules shared by the MusicBrainz reply parsers. A value of the wrong
// JSON type counts as absent throughout.
namespace zelto::musicbrainz {

[[nodiscard]] std::optional<QString> text(const QJsonObject &object, const QString &key);
[[nodiscard]] std::optional<QJsonObject> object(const QJsonObject &object, const QString &key);
// An array whose elements are all objects; anything else is absent.
[[nodiscard]] std::optional<std::vector<QJsonObject>> objectArray(const QJsonObject &object, const QString &key);
// A JSON number with an integral value in int range.
[[nodiscard]] std::optional<int> integer(const QJsonValue &value);
// Decimal digits with an optional sign and nothing else, in int range.
[[nodiscard]] std::optional<int> decimalInteger(const QString &text);

// "artist-credit"[0]["artist"]["name"]
[[nodiscard]] std::optional<QString> firstCreditArtist(const QJsonObject &object);
// The first four characters of "date" as an integer.
[[nodiscard]] std::optional<int> year(const QJsonObject &release);
// "disambiguation", absent when empty.
[[nodiscard]] std::optional<QString> disambiguation(const QJsonObject &release);

// A release's own fields (no tracks, no disc number).
[[nodiscard]] ReleaseMetadata releaseFields(const QJsonObject &release);

// One track by the track rules; `number` is absent when "number" does not
// read as an integer, so the caller applies its own fallback.
struct TrackFields
{
    std::optional<int> number;
    TrackMetadataStub stub;
};
[[nodiscard]] TrackFields trackFields(const QJsonObject &track, const QString &releaseArtist);

// Parses a whole body as a JSON object; absent for anything else.
[[nodiscard]] std::optional<QJsonObject> parseObject(const QByteArray &body);

// A query value percent-encoded so that "&", "=", "+", "#" and spaces stay data.
[[nodiscard]] QString queryValue(const QString &value);
// One path segment: an identifier in UUID form as is, anything else
// percent-encoded so it cannot add segments; absent for "." and "..".
[[nodiscard]] std::optional<QString> pathSegment(const QString &identifier);
// Base address + encoded path + encoded query, kept exactly as given.
[[nodiscard]] QUrl serviceURL(const QString &base, const QString &encodedPath, const QString &encodedQuery);

} // namespace zelto::musicbrainz
