/*
 * Finds MusicBrainz releases in three ways: browsing a release group, searching by artist and
 * album, and fetching one release with all its tracks. Browse and search replies become
 * ReleaseCandidate summaries through candidatesFrom; a release reply becomes ReleaseMetadata
 * covering every medium. candidates runs the browse when a group ID is given and then the search,
 * merges the results without repeating IDs, and reports networkError only when nothing came back
 * and the service could not be reached. Every reply is parsed through parsedOnPool after the HTTP
 * response arrives.
 */
#include "metadata/MusicBrainzReleaseLookup.h"

#include "BuildSettings.h"
#include "metadata/MusicBrainzJSON.h"
#include "metadata/ReplyParsing.h"
#include "metadata/ServiceReach.h"

#include <QSet>

#include <algorithm>

namespace zelto {

namespace mb = musicbrainz;
using LookupError = MusicBrainzReleaseLookup::LookupError;

namespace {

std::optional<ReleaseCandidate> candidateFrom(const QJsonObject &release)
{
    // A release without a string "id" is dropped, since candidates are merged by ID.
    const auto id = mb::text(release, QStringLiteral("id"));
    if (!id)
        return std::nullopt;
    ReleaseCandidate candidate;
    candidate.id = *id;
    candidate.title = mb::text(release, QStringLiteral("title")).value_or(QString());
    candidate.artist = mb::firstCreditArtist(release).value_or(QString());
    candidate.year = mb::year(release);
    candidate.disambiguation = mb::disambiguation(release);

    auto media = mb::objectArray(release, QStringLiteral("media")).value_or(std::vector<QJsonObject>{});
    // Media are ordered by "position", and a missing position counts as 0, so it sorts first.
    // Media without an integer "track-count" add nothing, so discTrackCounts can be shorter than
    // the media list.
    std::stable_sort(media.begin(), media.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return mb::integer(a.value(QStringLiteral("position"))).value_or(0)
            < mb::integer(b.value(QStringLiteral("position"))).value_or(0);
    });
    for (const QJsonObject &medium : media)
        if (const auto count = mb::integer(medium.value(QStringLiteral("track-count"))))
            candidate.discTrackCounts.push_back(*count);
    return candidate;
}

std::vector<ReleaseCandidate> candidatesFrom(const std::vector<QJsonObject> &releases)
{
    std::vector<ReleaseCandidate> candidates;
    for (const QJsonObject &release : releases)
        if (auto candidate = candidateFrom(release))
            candidates.push_back(std::move(*candidate));
    return candidates;
}

QString withoutQuotes(QString text)
{
    // Double quotes are removed before the user's text enters the query syntax, so Live "Tour"
    // becomes Live Tour.
    return text.remove(QLatin1Char('"'));
}

} // namespace

QString LookupError::message() const
{
    // Kinds not named in the switch fall through to an empty message.
    switch (kind()) {
    case Kind::networkError:
        return underlying() ? ServiceReach::failureMessage(QStringLiteral("MusicBrainz"), *underlying())
                            : ServiceReach::musicBrainzUnreachableMessage();
    case Kind::noMatchFound:
        return QStringLiteral("No matching release found on MusicBrainz.");
    case Kind::parseError:
        return QStringLiteral("MusicBrainz returned data Zelto couldn’t understand.");
    }
    return {};
}

std::vector<ReleaseCandidate> MusicBrainzReleaseLookup::parseBrowseReply(const QByteArray &body)
{
    // Unlike parseSearchReply, a body that is not an object with a "releases" object array gives
    // an empty list instead of an error, so candidates treats it as finding nothing.
    const auto top = mb::parseObject(body);
    if (!top)
        return {};
    const auto releases = mb::objectArray(*top, QStringLiteral("releases"));
    if (!releases)
        return {};
    return candidatesFrom(*releases);
}

std::vector<ReleaseCandidate> MusicBrainzReleaseLookup::parseSearchReply(const QByteArray &body)
{
    const auto top = mb::parseObject(body);
    if (!top)
        throw LookupError(LookupError::Kind::parseError);
    const auto releases = mb::objectArray(*top, QStringLiteral("releases"));
    if (!releases)
        throw LookupError(LookupError::Kind::parseError);
    return candidatesFrom(*releases);
}

ReleaseMetadata MusicBrainzReleaseLookup::parseReleaseReply(const QByteArray &body)
{
    const auto release = mb::parseObject(body);
    if (!release)
        throw LookupError(LookupError::Kind::parseError);
    const auto id = mb::text(*release, QStringLiteral("id"));
    if (!id || id->isEmpty())
        throw LookupError(LookupError::Kind::parseError);

    ReleaseMetadata metadata = mb::releaseFields(*release);
    const auto media = mb::objectArray(*release, QStringLiteral("media")).value_or(std::vector<QJsonObject>{});
    for (const QJsonObject &medium : media) {
        // Each track carries its medium's position as its disc number, which is absent when the
        // position is not an integer.
        const std::optional<int> discNumber = mb::integer(medium.value(QStringLiteral("position")));
        const auto tracks = mb::objectArray(medium, QStringLiteral("tracks")).value_or(std::vector<QJsonObject>{});
        for (const QJsonObject &track : tracks) {
            mb::TrackFields fields = mb::trackFields(track, metadata.artist);
            // A running count over the whole release, so side letters (A1, B1, C1) number on.
            fields.stub.number = fields.number.value_or(int(metadata.tracks.size()) + 1);
            fields.stub.discNumber = discNumber;
            metadata.tracks.push_back(std::move(fields.stub));
        }
    }
    // A release with no tracks on any medium counts as no match.
    if (metadata.tracks.empty())
        throw LookupError(LookupError::Kind::noMatchFound);
    // The release spans every medium, so only the tracks carry disc numbers.
    metadata.discNumber = std::nullopt;
    return metadata;
}

QCoro::Task<std::vector<ReleaseCandidate>> MusicBrainzReleaseLookup::releases(QString releaseGroupID)
{
    // The group ID is percent-encoded as a query value, and one request browses at most 100
    // releases. HTTP errors are not caught here and reach the caller as HTTPError.
    const QString query = QStringLiteral("release-group=") + mb::queryValue(releaseGroupID)
        + QStringLiteral("&fmt=json&limit=100");
    const auto response = co_await MetadataHTTPClient::shared().get(
        mb::serviceURL(BuildSettings::musicBrainzBase(), QStringLiteral("/ws/2/release"), query));
    auto parsing = parsedOnPool([body = response.data] { return parseBrowseReply(body); });
    co_return co_await std::move(parsing);
}

QCoro::Task<std::vector<ReleaseCandidate>> MusicBrainzReleaseLookup::search(QString artist, QString album, int limit)
{
    // Builds a fielded query such as artist:Name AND release:Title. Every HTTP error below,
    // including not-found, becomes networkError.
    const QString text = QStringLiteral("artist:") + withoutQuotes(artist) + QStringLiteral(" AND release:")
        + withoutQuotes(album);
    const QString query = QStringLiteral("query=") + mb::queryValue(text) + QStringLiteral("&fmt=json&limit=")
        + QString::number(limit);
    MetadataHTTPClient::Response response;
    try {
        response = co_await MetadataHTTPClient::shared().get(
            mb::serviceURL(BuildSettings::musicBrainzBase(), QStringLiteral("/ws/2/release"), query));
    } catch (const MetadataHTTPClient::HTTPError &error) {
        throw LookupError::networkError(error);
    }
    auto parsing = parsedOnPool([body = response.data] { return parseSearchReply(body); });
    co_return co_await std::move(parsing);
}

QCoro::Task<ReleaseMetadata> MusicBrainzReleaseLookup::release(QString mbid)
{
    // An ID of "." or ".." cannot form a path, and QUrl may reject the address; both are
    // parseError. A not-found reply is noMatchFound.
    const auto segment = mb::pathSegment(mbid);
    if (!segment)
        throw LookupError(LookupError::Kind::parseError);
    const QUrl url = mb::serviceURL(BuildSettings::musicBrainzBase(), QStringLiteral("/ws/2/release/") + *segment,
                                    QStringLiteral("fmt=json&inc=artists+recordings+genres"));
    if (!url.isValid())
        throw LookupError(LookupError::Kind::parseError);
    MetadataHTTPClient::Response response;
    try {
        response = co_await MetadataHTTPClient::shared().get(url);
    } catch (const MetadataHTTPClient::HTTPError &error) {
        if (error.kind() == MetadataHTTPClient::HTTPError::Kind::notFound)
            throw LookupError(LookupError::Kind::noMatchFound);
        throw LookupError::networkError(error);
    }
    auto parsing = parsedOnPool([body = response.data] { return parseReleaseReply(body); });
    co_return co_await std::move(parsing);
}

QCoro::Task<std::vector<ReleaseCandidate>> MusicBrainzReleaseLookup::candidates(QString artist, QString album,
                                                                               std::optional<QString> releaseGroupID,
                                                                               int limit)
{
    // Browse results come first, then search results; a repeated ID keeps its first occurrence.
    std::vector<ReleaseCandidate> merged;
    QSet<QString> seen;
    const auto append = [&](const std::vector<ReleaseCandidate> &found) {
        for (const ReleaseCandidate &candidate : found) {
            if (seen.contains(candidate.id))
                continue;
            seen.insert(candidate.id);
            merged.push_back(candidate);
        }
    };

    // Nothing found because nothing answered is no "no match".
    std::optional<MetadataHTTPClient::HTTPError> unreachable;
    if (releaseGroupID) {
        try {
            // Browse errors are dropped, and only those that cannotReach flags are remembered. The
            // HTTPError handler comes before the general Error one, so it is tried first.
            append(co_await releases(*releaseGroupID));
        } catch (const MetadataHTTPClient::HTTPError &error) {
            if (ServiceReach::cannotReach(error))
                unreachable = error;
        } catch (const Error &) {
        }
    }
    try {
        // Search wraps HTTP errors in LookupError, so reachability is judged from the underlying
        // error. An unreachable search error replaces one from the browse.
        append(co_await search(artist, album, limit));
    } catch (const LookupError &error) {
        if (error.underlying() && ServiceReach::cannotReach(*error.underlying()))
            unreachable = *error.underlying();
    } catch (const Error &) {
    }
    // Any candidate means success, even when one request failed. No results plus an unreachable
    // service is networkError; no results otherwise is noMatchFound.
    if (merged.empty() && unreachable)
        throw LookupError::networkError(*unreachable);
    if (merged.empty())
        throw LookupError(LookupError::Kind::noMatchFound);
    co_return merged;
}

} // namespace zelto
