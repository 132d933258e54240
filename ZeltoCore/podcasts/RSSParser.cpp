#include "podcasts/RSSParser.h"

#include "BuildSettings.h"
#include "Concurrency.h"
#include "podcasts/FeedParserDelegate.h"
#include "podcasts/PodcastLog.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QXmlStreamReader>
#include <QtConcurrent>

#include <memory>

namespace zelto::RSSParser {

namespace {
// Feeds nest a few levels; the reader keeps every open element, so a feed of
// nothing but nesting would cost many times its size in memory.
constexpr int kMaxDepth = 64;
} // namespace

std::optional<Feed> parse(const QByteArray &document, const QUrl &feedURL, const QUuid &podcastID, const QUrl &baseURL)
{
    FeedParserDelegate delegate(podcastID, feedURL, baseURL);
    // Read through a device, a few KiB at a time: given the whole array, the
    // reader decodes all of it into one UTF-16 copy, twice the body's size.
    QBuffer device;
    device.setData(document);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&device);
    // Names are compared as written, prefix included; with namespace
    // processing on, an undeclared prefix would be a fatal error.
    xml.setNamespaceProcessing(false);
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > kMaxDepth)
                return std::nullopt;
            delegate.startElement(xml.qualifiedName(), xml.attributes());
            break;
        case QXmlStreamReader::Characters:
            delegate.characters(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            delegate.endElement(xml.qualifiedName());
            break;
        default:
            break;
        }
    }
    if (xml.hasError() || !delegate.podcast)
        return std::nullopt;
    if (delegate.unusableEnclosures > 0)
        qCWarning(lcPodcasts).nospace() << "Feed " << feedURL.toDisplayString() << ": " << delegate.unusableEnclosures
                                        << " episode(s) dropped, their enclosure address is not a web address";
    return Feed{std::move(*delegate.podcast), std::move(delegate.episodes)};
}

QString failureText(const ParseError &error)
{
    if (error.kind() == ParseErrorKind::invalidFeed)
        return QStringLiteral("The feed couldn’t be read.");
    switch (error.underlying() ? error.underlying()->code : QNetworkReply::UnknownNetworkError) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("The server didn’t answer.");
    default:
        return QStringLiteral("The feed couldn’t be downloaded.");
    }
}

QString failureDetail(const ParseError &error)
{
    const QString text = failureText(error);
    if (!error.underlying() || error.underlying()->description.isEmpty())
        return text;
    return text + QStringLiteral(" (") + error.underlying()->description + QLatin1Char(')');
}

QCoro::Task<Feed> fetch(QUrl feedURL, QUuid podcastID)
{
    const QByteArray userAgent = QStringLiteral("Zelto/1.0 (%1)").arg(BuildSettings::contactAddress()).toUtf8();
    auto result = co_await PodcastNetwork::shared().fetch(feedURL, userAgent, kMaxFeedBytes);
    if (auto *failure = std::get_if<TransferFailure>(&result))
        throw ParseError::networkError(*failure);
    // The status is not looked at: an error page ends as invalidFeed.
    const QByteArray body = std::get<PodcastNetwork::Fetched>(result).body;
    const QUrl baseURL = std::get<PodcastNetwork::Fetched>(result).url;
    result = TransferFailure{};  // the body's only other reference goes with the parse
    // The result comes back through a holder of its own: a future's copy of
    // it would be freed with the future's watcher, on this thread, and a
    // large feed's records take milliseconds to free. Made before the
    // co_await: g++ 12 destroys a moved init-capture twice when the lambda is
    // built inside a co_await expression.
    auto parsed = std::make_shared<std::optional<Feed>>();
    QFuture<void> parsing = QtConcurrent::run(userInitiatedPool(), [body, feedURL, podcastID, baseURL, parsed] {
        *parsed = parse(body, feedURL, podcastID, baseURL);
    });
    co_await parsing;
    if (!*parsed)
        throw ParseError::invalidFeed();
    co_return std::move(**parsed);
}

} // namespace zelto::RSSParser
