/*
 * Finds and downloads a cover image for an album. With known release ids, the Cover Art Archive is
 * tried first. Without them, a MusicBrainz release search supplies the ids first. Either path
 * falls back to an iTunes album search. Search bodies come from searchReply() and are parsed on a
 * pool thread through parsedOnPool(), and every download passes through download() and
 * looksLikeImage(). Fallbacks catch only FetchError, so the error a caller sees comes from the
 * last source tried.
 */
#include "metadata/ArtworkFetcher.h"

#include "BuildSettings.h"
#include "metadata/MusicBrainzJSON.h"
#include "metadata/ReplyParsing.h"
#include "metadata/ServiceReach.h"

namespace zelto {

namespace mb = musicbrainz;
using FetchError = ArtworkFetcher::FetchError;
using HTTPError = MetadataHTTPClient::HTTPError;

namespace {

// An empty or invalid address, such as the one frontCover() returns for an unusable id, is refused
// here as artworkUnavailable before any request is made. A missing or failing resource counts the
// same way, while any other client error becomes a network error.
QCoro::Task<ArtworkFetcher::ArtworkResult> download(QUrl url)
{
    // Addresses from replies may name any scheme; only http(s) is fetched.
    if (!url.isValid() || url.host().isEmpty() || !MetadataHTTPClient::isFetchableScheme(url))
        throw FetchError(FetchError::Kind::artworkUnavailable);
    MetadataHTTPClient::Response response;
    try {
        response = co_await MetadataHTTPClient::shared().get(url);
    } catch (const HTTPError &error) {
        if (error.kind() == HTTPError::Kind::notFound || error.kind() == HTTPError::Kind::serverError)
            throw FetchError(FetchError::Kind::artworkUnavailable);
        throw FetchError::networkError(error);
    }
    if (!ArtworkFetcher::looksLikeImage(response.data))
        throw FetchError(FetchError::Kind::artworkUnavailable);
    // A reply with no MIME type is labelled image/jpeg, whatever the signature check matched.
    co_return ArtworkFetcher::ArtworkResult{response.data, response.mimeType.value_or(QStringLiteral("image/jpeg"))};
}

// The body of a search reply; any error of the client is a network error.
QCoro::Task<QByteArray> searchReply(QUrl url)
{
    MetadataHTTPClient::Response response;
    try {
        response = co_await MetadataHTTPClient::shared().get(url);
    } catch (const HTTPError &error) {
        throw FetchError::networkError(error);
    }
    co_return response.data;
}

// The non-empty array under key of a search reply; no match otherwise.
std::vector<QJsonObject> searchResults(const QByteArray &body, const QString &key)
{
    // A body that is not a JSON object, or that lacks the key or has an empty array under it, ends
    // as noMatchFound rather than as a parse failure.
    const auto top = mb::parseObject(body);
    auto results = top ? mb::objectArray(*top, key) : std::nullopt;
    if (!results || results->empty())
        throw FetchError(FetchError::Kind::noMatchFound);
    return std::move(*results);
}

// Lower-cases and trims only the ends, so " Abbey  Road " becomes "abbey  road" with the inner
// double space kept, and it then differs from "abbey road".
QString simplified(const QString &text)
{
    return text.toLower().trimmed();
}

} // namespace

QString FetchError::message() const
{
    switch (kind()) {
    case Kind::networkError:
        // The underlying client error, when present, lets ServiceReach word the cause. Without it
        // the message is generic.
        return underlying() ? ServiceReach::failureMessage(QStringLiteral("the cover art service"), *underlying())
                            : QStringLiteral("Couldn’t reach the cover art service.");
    case Kind::noMatchFound:
        return QStringLiteral("No cover was found for this album.");
    case Kind::artworkUnavailable:
        return QStringLiteral("The cover couldn’t be downloaded.");
    }
    // Reached only for a kind value outside the enumeration.
    return {};
}

QCoro::Task<ArtworkFetcher::ArtworkResult> ArtworkFetcher::fetch(QString artist, QString album,
                                                                 std::optional<QString> releaseMBID,
                                                                 std::optional<QString> releaseGroupMBID)
{
    // Any FetchError from the archive, network errors included, is dropped so iTunes still gets a
    // try.
    if (releaseMBID || releaseGroupMBID) {
        try {
            co_return co_await fetchFromCoverArtArchive(releaseMBID, releaseGroupMBID);
        } catch (const FetchError &) {
        }
    }
    co_return co_await fetchFromITunes(artist, album);
}

QCoro::Task<ArtworkFetcher::ArtworkResult> ArtworkFetcher::fetch(QString artist, QString album)
{
    // A failed search is swallowed just like an archive failure, so this overload always ends at
    // iTunes when nothing earlier succeeds.
    std::optional<std::pair<QString, std::optional<QString>>> found;
    try {
        found = co_await searchMusicBrainzRelease(artist, album);
    } catch (const FetchError &) {
    }
    if (found) {
        try {
            co_return co_await fetchFromCoverArtArchive(found->first, found->second);
        } catch (const FetchError &) {
        }
    }
    co_return co_await fetchFromITunes(artist, album);
}

QCoro::Task<std::pair<QString, std::optional<QString>>> ArtworkFetcher::searchMusicBrainzRelease(QString artist,
                                                                                                 QString album)
{
    const QString text = QStringLiteral("artist:\"") + artist + QStringLiteral("\" AND release:\"") + album
        + QLatin1Char('"');
    // limit=1 keeps only MusicBrainz's top-ranked release, which parseReleaseSearchReply() then
    // judges by its score.
    const QString query = QStringLiteral("query=") + mb::queryValue(text) + QStringLiteral("&fmt=json&limit=1");
    // A named task: g++ 12 destroys a temporary of a co_await expression
    // twice when the coroutine throws afterwards.
    auto search = searchReply(mb::serviceURL(BuildSettings::musicBrainzBase(), QStringLiteral("/ws/2/release"), query));
    const QByteArray body = co_await std::move(search);
    auto parsing = parsedOnPool([body] { return parseReleaseSearchReply(body); });
    co_return co_await std::move(parsing);
}

std::pair<QString, std::optional<QString>> ArtworkFetcher::parseReleaseSearchReply(const QByteArray &body)
{
    const std::vector<QJsonObject> releases = searchResults(body, QStringLiteral("releases"));
    const QJsonObject &first = releases.front();
    const auto score = mb::integer(first.value(QStringLiteral("score")));
    const auto id = mb::text(first, QStringLiteral("id"));
    // A top hit scoring 79, or one with no id, gives noMatchFound, and fetch() then skips the
    // archive for iTunes.
    if (!score || *score < 80 || !id)
        throw FetchError(FetchError::Kind::noMatchFound);
    std::optional<QString> groupID;
    // A release with no release-group object, or a group without an id, leaves groupID empty, so
    // the archive is then asked for the release alone.
    if (const auto group = mb::object(first, QStringLiteral("release-group")))
        groupID = mb::text(*group, QStringLiteral("id"));
    return {*id, groupID};
}

QCoro::Task<ArtworkFetcher::ArtworkResult> ArtworkFetcher::fetchFromCoverArtArchive(
    std::optional<QString> releaseMBID, std::optional<QString> releaseGroupMBID)
{
    // Builds /release/<id>/front or /release-group/<id>/front under the archive base, or an empty
    // URL when the id cannot form a path segment.
    const auto frontCover = [](const QString &kind, const QString &identifier) -> QUrl {
        const auto segment = mb::pathSegment(identifier);
        if (!segment)
            return {};
        return mb::serviceURL(BuildSettings::coverArtBase(),
                              QLatin1Char('/') + kind + QLatin1Char('/') + *segment + QStringLiteral("/front"), {});
    };

    if (releaseMBID) {
        try {
            co_return co_await download(frontCover(QStringLiteral("release"), *releaseMBID));
        } catch (const FetchError &) {
            // Rethrows only when no group id can serve as the next attempt. Otherwise the
            // release's failure is dropped and the group is tried.
            if (!releaseGroupMBID)
                throw;
        }
    }
    if (releaseGroupMBID)
        co_return co_await download(frontCover(QStringLiteral("release-group"), *releaseGroupMBID));
    // Reached only when both ids are absent.
    throw FetchError(FetchError::Kind::artworkUnavailable);
}

QCoro::Task<ArtworkFetcher::ArtworkResult> ArtworkFetcher::fetchFromITunes(QString artist, QString album)
{
    // Artist and album are joined by one space into a single search term. Five results are
    // requested, so a lower-ranked exact match can still be found.
    const QString query = QStringLiteral("term=") + mb::queryValue(artist + QLatin1Char(' ') + album)
        + QStringLiteral("&entity=album&limit=5");
    auto search = searchReply(mb::serviceURL(BuildSettings::iTunesBase(), QStringLiteral("/search"), query));
    const QByteArray body = co_await std::move(search);
    auto parsing = parsedOnPool([body, artist, album] { return parseITunesReply(body, artist, album); });
    const QString address = co_await std::move(parsing);
    // StrictMode rejects a malformed address, which then fails download()'s validity check as
    // artworkUnavailable.
    auto downloading = download(QUrl(address, QUrl::StrictMode));
    co_return co_await std::move(downloading);
}

QString ArtworkFetcher::parseITunesReply(const QByteArray &body, const QString &artist, const QString &album)
{
    const std::vector<QJsonObject> results = searchResults(body, QStringLiteral("results"));
    const QString wantedArtist = simplified(artist);
    const QString wantedAlbum = simplified(album);
    // The first result whose simplified artist and album both equal the wanted ones wins. If that
    // result has no artworkUrl100, the search ends with noMatchFound and later results are not
    // examined.
    for (const QJsonObject &result : results) {
        const auto artistName = mb::text(result, QStringLiteral("artistName"));
        const auto collectionName = mb::text(result, QStringLiteral("collectionName"));
        if (!artistName || !collectionName || simplified(*artistName) != wantedArtist
            || simplified(*collectionName) != wantedAlbum)
            continue;
        const auto artwork = mb::text(result, QStringLiteral("artworkUrl100"));
        if (!artwork)
            throw FetchError(FetchError::Kind::noMatchFound);
        QString address = *artwork;
        // Asks for the 1200-pixel rendition by swapping the size token. An address without that
        // token is used unchanged.
        address.replace(QStringLiteral("100x100bb"), QStringLiteral("1200x1200bb"));
        return address;
    }
    throw FetchError(FetchError::Kind::noMatchFound);
}

QString ArtworkFetcher::mimeType(const QByteArray &data)
{
    // Only the PNG prefix is recognised, so every other byte sequence, empty data included, is
    // reported as image/jpeg.
    if (data.startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    return QStringLiteral("image/jpeg");
}

// Accepts data only by its leading bytes, compared with fixed signatures. The content type the
// server sends is never consulted.
bool ArtworkFetcher::looksLikeImage(const QByteArray &data)
{
    if (data.startsWith("\xFF\xD8\xFF") || data.startsWith("\x89PNG\r\n\x1A\n") || data.startsWith("GIF87a")
        || data.startsWith("GIF89a") || data.startsWith("BM") || data.startsWith(QByteArray("II*\0", 4))
        || data.startsWith(QByteArray("MM\0*", 4)))
        return true;
    // The 12-byte minimum guarantees that mid(8, 4) has four bytes to compare against "WEBP".
    if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return true;
    // ISO media (HEIF, AVIF): a box size, then "ftyp" and an image brand.
    if (data.size() >= 12 && data.mid(4, 4) == "ftyp") {
        const QByteArray brand = data.mid(8, 4);
        // Any "ftyp" box returns here, so a container whose brand is not one of these image brands
        // is refused without further checks.
        return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "avif" || brand == "msf1";
    }
    return false;
}

} // namespace zelto
