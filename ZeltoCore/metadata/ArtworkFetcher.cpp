#include "metadata/ArtworkFetcher.h"

#include "BuildSettings.h"
#include "metadata/MusicBrainzJSON.h"

namespace zelto {

namespace mb = musicbrainz;
using FetchError = ArtworkFetcher::FetchError;
using HTTPError = MetadataHTTPClient::HTTPError;

namespace {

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
    co_return ArtworkFetcher::ArtworkResult{response.data, response.mimeType.value_or(QStringLiteral("image/jpeg"))};
}

// The non-empty array under key of a search reply; no match otherwise.
QCoro::Task<std::vector<QJsonObject>> searchResults(QUrl url, QString key)
{
    MetadataHTTPClient::Response response;
    try {
        response = co_await MetadataHTTPClient::shared().get(url);
    } catch (const HTTPError &error) {
        throw FetchError::networkError(error);
    }
    const auto top = mb::parseObject(response.data);
    auto results = top ? mb::objectArray(*top, key) : std::nullopt;
    if (!results || results->empty())
        throw FetchError(FetchError::Kind::noMatchFound);
    co_return std::move(*results);
}

QString simplified(const QString &text)
{
    return text.toLower().trimmed();
}

} // namespace

QString FetchError::message() const
{
    return genericErrorMessage(QStringLiteral("Zelto.ArtworkFetcher.FetchError"), int(kind()));
}

QCoro::Task<ArtworkFetcher::ArtworkResult> ArtworkFetcher::fetch(QString artist, QString album,
                                                                 std::optional<QString> releaseMBID,
                                                                 std::optional<QString> releaseGroupMBID)
{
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
    const QString query = QStringLiteral("query=") + mb::queryValue(text) + QStringLiteral("&fmt=json&limit=1");
    auto search = searchResults(
        mb::serviceURL(BuildSettings::musicBrainzBase(), QStringLiteral("/ws/2/release"), query),
        QStringLiteral("releases"));
    const std::vector<QJsonObject> releases = co_await std::move(search);
    const QJsonObject &first = releases.front();
    const auto score = mb::integer(first.value(QStringLiteral("score")));
    const auto id = mb::text(first, QStringLiteral("id"));
    if (!score || *score < 80 || !id)
        throw FetchError(FetchError::Kind::noMatchFound);
    std::optional<QString> groupID;
    if (const auto group = mb::object(first, QStringLiteral("release-group")))
        groupID = mb::text(*group, QStringLiteral("id"));
    co_return std::pair{*id, groupID};
}

QCoro::Task<ArtworkFetcher::ArtworkResult> ArtworkFetcher::fetchFromCoverArtArchive(
    std::optional<QString> releaseMBID, std::optional<QString> releaseGroupMBID)
{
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
            if (!releaseGroupMBID)
                throw;
        }
    }
    if (releaseGroupMBID)
        co_return co_await download(frontCover(QStringLiteral("release-group"), *releaseGroupMBID));
    throw FetchError(FetchError::Kind::artworkUnavailable);
}

QCoro::Task<ArtworkFetcher::ArtworkResult> ArtworkFetcher::fetchFromITunes(QString artist, QString album)
{
    const QString query = QStringLiteral("term=") + mb::queryValue(artist + QLatin1Char(' ') + album)
        + QStringLiteral("&entity=album&limit=5");
    // A named task: g++ 12 destroys a temporary of a co_await expression
    // twice when the coroutine throws afterwards.
    auto search = searchResults(mb::serviceURL(BuildSettings::iTunesBase(), QStringLiteral("/search"), query),
                                QStringLiteral("results"));
    const std::vector<QJsonObject> results = co_await std::move(search);

    const QString wantedArtist = simplified(artist);
    const QString wantedAlbum = simplified(album);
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
        address.replace(QStringLiteral("100x100bb"), QStringLiteral("1200x1200bb"));
        co_return co_await download(QUrl(address, QUrl::StrictMode));
    }
    throw FetchError(FetchError::Kind::noMatchFound);
}

QString ArtworkFetcher::mimeType(const QByteArray &data)
{
    if (data.startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    return QStringLiteral("image/jpeg");
}

bool ArtworkFetcher::looksLikeImage(const QByteArray &data)
{
    if (data.startsWith("\xFF\xD8\xFF") || data.startsWith("\x89PNG\r\n\x1A\n") || data.startsWith("GIF87a")
        || data.startsWith("GIF89a") || data.startsWith("BM") || data.startsWith(QByteArray("II*\0", 4))
        || data.startsWith(QByteArray("MM\0*", 4)))
        return true;
    if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return true;
    // ISO media (HEIF, AVIF): a box size, then "ftyp" and an image brand.
    if (data.size() >= 12 && data.mid(4, 4) == "ftyp") {
        const QByteArray brand = data.mid(8, 4);
        return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "avif" || brand == "msf1";
    }
    return false;
}

} // namespace zelto
