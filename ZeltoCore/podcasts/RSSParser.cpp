#include "podcasts/RSSParser.h"

#include "BuildSettings.h"
#include "Concurrency.h"
#include "podcasts/FeedParserDelegate.h"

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

std::optional<Feed> parse(const QByteArray &document, const QUrl &feedURL, const QUuid &podcastID)
{
    FeedParserDelegate delegate(podcastID, feedURL);
    QXmlStreamReader xml(document);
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
    return Feed{std::move(*delegate.podcast), std::move(delegate.episodes)};
}

QCoro::Task<Feed> fetch(QUrl feedURL, QUuid podcastID)
{
    const QByteArray userAgent = QStringLiteral("Zelto/1.0 (%1)").arg(BuildSettings::contactAddress()).toUtf8();
    auto result = co_await PodcastNetwork::shared().fetch(feedURL, userAgent, kMaxFeedBytes);
    if (auto *failure = std::get_if<TransferFailure>(&result))
        throw ParseError::networkError(*failure);
    // The status is not looked at: an error page ends as invalidFeed.
    const QByteArray body = std::get<PodcastNetwork::Fetched>(result).body;
    result = TransferFailure{};  // the body's only other reference goes with the parse
    // The result comes back through a holder of its own: a future's copy of
    // it would be freed with the future's watcher, on this thread, and a
    // large feed's records take milliseconds to free. Made before the
    // co_await: g++ 12 destroys a moved init-capture twice when the lambda is
    // built inside a co_await expression.
    auto parsed = std::make_shared<std::optional<Feed>>();
    QFuture<void> parsing = QtConcurrent::run(userInitiatedPool(), [body, feedURL, podcastID, parsed] {
        *parsed = parse(body, feedURL, podcastID);
    });
    co_await parsing;
    if (!*parsed)
        throw ParseError::invalidFeed();
    co_return std::move(**parsed);
}

} // namespace zelto::RSSParser
