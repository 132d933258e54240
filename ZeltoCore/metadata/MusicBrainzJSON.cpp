/*
 * Typed accessors over Qt JSON objects that turn a missing or wrong-typed value into an empty
 * optional, plus builders that assemble release and track records and helpers that form request
 * URLs. releaseFields and trackFields are built on text, object, objectArray, integer and
 * decimalInteger, so the disc and release parsers apply the same absence rules. None of the
 * functions hold mutable state.
 */
#include "metadata/MusicBrainzJSON.h"

#include "metadata/MusicBrainzDiscLookup.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace zelto::musicbrainz {

std::optional<QString> text(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QJsonObject> object(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

std::optional<std::vector<QJsonObject>> objectArray(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    std::vector<QJsonObject> objects;
    objects.reserve(size_t(array.size()));
    // One non-object element makes the whole array absent instead of being skipped, so [{}, 3]
    // gives nothing.
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
        objects.push_back(element.toObject());
    }
    return objects;
}

std::optional<int> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Only whole values within int range pass: 3.0 gives 3, while 3.5, NaN or 3e10 give nothing.
    if (!std::isfinite(number) || std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

std::optional<int> decimalInteger(const QString &text)
{
    qsizetype i = 0;
    // One leading sign is allowed. Empty text or a bare sign is absent, and any non-digit rejects
    // the whole text: "+12" gives 12, but "12a" gives nothing.
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')))
        i = 1;
    if (i >= text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < QLatin1Char('0') || text[j] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    // The digits are already checked, so toInt fails only on values past int range, such as
    // "9999999999".
    const int number = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<QString> firstCreditArtist(const QJsonObject &object)
{
    const auto credits = objectArray(object, QStringLiteral("artist-credit"));
    if (!credits || credits->empty())
        return std::nullopt;
    const auto artist = musicbrainz::object(credits->front(), QStringLiteral("artist"));
    if (!artist)
        return std::nullopt;
    return text(*artist, QStringLiteral("name"));
}

std::optional<int> year(const QJsonObject &release)
{
    const auto date = text(release, QStringLiteral("date"));
    if (!date || date->isEmpty())
        return std::nullopt;
    // Only the leading four characters count, so "1987-05-01" gives 1987.
    return decimalInteger(date->left(4));
}

std::optional<QString> disambiguation(const QJsonObject &release)
{
    auto comment = text(release, QStringLiteral("disambiguation"));
    if (comment && comment->isEmpty())
        return std::nullopt;
    return comment;
}

ReleaseMetadata releaseFields(const QJsonObject &release)
{
    ReleaseMetadata metadata;
    metadata.mbid = text(release, QStringLiteral("id")).value_or(QString());
    metadata.title = text(release, QStringLiteral("title")).value_or(QString());
    metadata.artist = firstCreditArtist(release).value_or(QString());
    metadata.year = year(release);
    metadata.disambiguation = disambiguation(release);
    metadata.status = text(release, QStringLiteral("status"));
    if (const auto group = object(release, QStringLiteral("release-group")))
        metadata.releaseGroupID = text(*group, QStringLiteral("id"));
    // Genres are passed on only when every element is an object; otherwise topGenre sees no array
    // and the genre is absent.
    metadata.genre = MusicBrainzDiscLookup::topGenre(objectArray(release, QStringLiteral("genres")).has_value()
                                                         ? std::optional(release.value(QStringLiteral("genres")).toArray())
                                                         : std::nullopt);
    return metadata;
}

TrackFields trackFields(const QJsonObject &track, const QString &releaseArtist)
{
    TrackFields fields;
    const QJsonValue number = track.value(QStringLiteral("number"));
    // A string number must be plain decimal, so "A1" gives no number and the caller numbers the
    // track. A JSON number must be integral.
    if (number.isString())
        fields.number = decimalInteger(number.toString());
    else
        fields.number = integer(number);

    const auto recording = object(track, QStringLiteral("recording"));
    // The recording's title wins over the track's own. The release artist applies unless the
    // recording credits an artist.
    std::optional<QString> title;
    if (recording)
        title = text(*recording, QStringLiteral("title"));
    if (!title)
        title = text(track, QStringLiteral("title"));
    fields.stub.title = title.value_or(QString());
    fields.stub.artist = releaseArtist;
    if (recording) {
        if (auto artist = firstCreditArtist(*recording))
            fields.stub.artist = *artist;
        const QJsonValue length = recording->value(QStringLiteral("length"));
        if (length.isDouble() && std::isfinite(length.toDouble()))
            fields.stub.duration = length.toDouble() / 1000.0;
        fields.stub.recordingMBID = text(*recording, QStringLiteral("id"));
    }
    return fields;
}

std::optional<QJsonObject> parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString queryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

std::optional<QString> pathSegment(const QString &identifier)
{
    static const QRegularExpression uuidForm(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // UUIDs pass unchanged. "." and ".." are refused because percent-encoding leaves them as they
    // are, and they would still act as path steps.
    if (uuidForm.match(identifier).hasMatch())
        return identifier;
    if (identifier == QLatin1String(".") || identifier == QLatin1String(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

QUrl serviceURL(const QString &base, const QString &encodedPath, const QString &encodedQuery)
{
    QString address = base;
    // Trailing slashes are dropped from the base, so a path starting with "/" never doubles the
    // slash.
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    address += encodedPath;
    if (!encodedQuery.isEmpty())
        address += QLatin1Char('?') + encodedQuery;
    // In strict mode a malformed address yields an invalid QUrl, which callers can test with
    // isValid.
    return QUrl(address, QUrl::StrictMode);
}

} // namespace zelto::musicbrainz
