/*
 * Builds the directory's search address, fetches it through the shared podcast client and turns
 * the JSON reply into search results. search returns nothing for a blank term, throws networkError
 * when the transfer fails, throws errorStatus for a non-success status, and otherwise hands the
 * body to parseReply. parseReply throws JSONReadError for a body that is not JSON and
 * invalidResponse for JSON of the wrong shape, but skips single unusable entries. SearchError's
 * message chooses its words by whether the directory was reached, then by the status that
 * errorStatus kept.
 */
#include "podcasts/PodcastSearchClient.h"

#include "BuildSettings.h"
#include "podcasts/FeedParserDelegate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace zelto::PodcastSearchClient {

QString SearchError::message() const
{
    // cameAnswer separates an answer that began but could not be used ("The search failed") from a
    // directory that was never reached.
    if (kind() == Kind::networkError && cameAnswer())
        return QStringLiteral("The search failed: %1.").arg(transferCause());
    if (kind() == Kind::networkError)
        return QStringLiteral("Couldn’t reach the podcast directory: %1.").arg(transferCause());
    // Said by its status, as a feed's error page is.
    const int status = underlying() ? underlying()->httpStatus : 0;
    if (status == 404 || status == 410)
        return QStringLiteral("The podcast directory wasn’t found (%1).").arg(status);
    // 429 comes before the general 4xx range so that it gets its own "busy" wording.
    if (status == 429)
        return QStringLiteral("The podcast directory is busy (%1). Try again in a moment.").arg(status);
    if (status >= 500 && status <= 599)
        return QStringLiteral("The podcast directory had a problem (%1). Try again later.").arg(status);
    if (status >= 400 && status <= 499)
        return QStringLiteral("The podcast directory refused the search (%1).").arg(status);
    if (status != 0)
        return QStringLiteral("The podcast directory answered %1 instead of results. Try again later.").arg(status);
    return QStringLiteral("The podcast directory’s answer couldn’t be read. Try again later.");
}

bool SearchError::cameAnswer() const
{
    if (!underlying())
        return false;
    switch (underlying()->code) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::UnknownNetworkError:
        return false;
    // A timeout counts as an answer only under the rate limit, where the answer began and then
    // stalled or trickled; a timeout with no answer at all counts as unreached.
    case QNetworkReply::TimeoutError:
        return underlying()->exceeded == TransferFailure::Limit::rate;
    // Every other code, such as a content or protocol failure, means the directory was reached.
    default:
        return true;
    }
}

QString JSONReadError::message() const
{
    return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
}

QUrl searchURL(const QString &term)
{
    QString base = BuildSettings::iTunesBase();
    while (base.endsWith(u'/'))
        base.chop(1);
    QUrl url(base + QStringLiteral("/search"));
    // Encoded by hand: QUrlQuery leaves "+" alone, which servers read as a space.
    const QByteArray query = "term=" + QUrl::toPercentEncoding(term) + "&media=podcast&limit=25";
    // The query is already percent-encoded, so StrictMode takes it as it is.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

namespace {

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Fractions are refused (12.5 gives nothing, 3.0 gives 3), and so is anything past 2^53,
    // beyond which a double no longer holds every integer exactly.
    if (d != std::floor(d) || std::abs(d) > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

} // namespace

QList<PodcastSearchResult> parseReply(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw JSONReadError(parseError.errorString());
    if (!document.isObject())
        throw SearchError::invalidResponse();
    const QJsonValue results = document.object().value(QLatin1String("results"));
    if (!results.isArray())
        throw SearchError::invalidResponse();
    const QJsonArray entries = results.toArray();
    // One entry that is not an object rejects the whole reply, and this is checked before any
    // result is built.
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            throw SearchError::invalidResponse();
    }

    QList<PodcastSearchResult> found;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const auto id = integer(entry.value(QLatin1String("trackId")));
        const QJsonValue feed = entry.value(QLatin1String("feedUrl"));
        const auto feedURL = feed.isString() ? FeedParserDelegate::fetchableURL(feed.toString()) : std::nullopt;
        // An entry without an integer trackId or a fetchable feed address is skipped, not treated
        // as an error.
        if (!id || !feedURL)
            continue;
        PodcastSearchResult result;
        result.id = *id;
        const QJsonValue title = entry.value(QLatin1String("trackName"));
        result.title = title.isString() ? title.toString() : QStringLiteral("Unknown Podcast");
        // A missing or non-string artistName becomes an empty author.
        result.author = entry.value(QLatin1String("artistName")).toString();
        result.feedURL = *feedURL;
        const QJsonValue artwork = entry.value(QLatin1String("artworkUrl600"));
        if (artwork.isString())
            result.artworkURL = FeedParserDelegate::fetchableURL(artwork.toString());
        // A missing or non-integer trackCount gives 0.
        result.episodeCount = integer(entry.value(QLatin1String("trackCount"))).value_or(0);
        const QJsonValue genres = entry.value(QLatin1String("genres"));
        if (genres.isArray()) {
            const QJsonArray list = genres.toArray();
            // Genres are kept only if every element is a string; a single non-string leaves the
            // list empty.
            bool allTexts = true;
            for (const QJsonValue &genre : list)
                allTexts = allTexts && genre.isString();
            if (allTexts) {
                for (const QJsonValue &genre : list)
                    result.genres.append(genre.toString());
            }
        }
        found.append(std::move(result));
    }
    return found;
}

QCoro::Task<QList<PodcastSearchResult>> search(QString term)
{
    // Only spaces and tabs count as empty; a line break is a search.
    if (std::all_of(term.cbegin(), term.cend(), [](QChar c) { return c == u' ' || c == u'\t'; }))
        co_return {};
    const QUrl url = searchURL(term);
    auto result = co_await PodcastNetwork::shared().fetch(url, QByteArrayLiteral("Zelto/1.0"), kMaxReplyBytes);
    if (auto *failure = std::get_if<TransferFailure>(&result))
        throw SearchError::networkError(*failure);
    const auto &fetched = std::get<PodcastNetwork::Fetched>(result);
    // The status is the final one after redirects; any status outside 2xx throws, with the status
    // kept for the message.
    if (fetched.status < 200 || fetched.status > 299)
        throw SearchError::errorStatus(fetched.status);
    co_return parseReply(fetched.body);
}

} // namespace zelto::PodcastSearchClient
