/*
 * Parses one input as a feed, a duration, a date and a search reply, and traps on any result that
 * breaks a promise: a parsed feed and its episodes carry the given podcast ID, finite numbers,
 * fetchable URLs and no empty guid.
 */
#include "podcasts/fuzz/FeedFuzzEntry.h"

#include "podcasts/FeedParserDelegate.h"
#include "podcasts/PodcastSearchClient.h"
#include "podcasts/RSSParser.h"

#include <cmath>

namespace zelto::test {

void fuzzFeedParser(const std::uint8_t *data, std::size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying, so bytes and anything still referring
    // to them must not outlive this call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QUuid podcastID(QStringLiteral("{00000000-0000-0000-0000-00000000000f}"));
    // A feed that does not parse yields nothing and is a fine outcome; only a parsed feed is
    // checked.
    if (const auto feed = RSSParser::parse(bytes, QUrl(QStringLiteral("https://f.example/feed")), podcastID)) {
        if (feed->podcast.id != podcastID || (feed->podcast.artworkURL && !PodcastNetwork::isFetchableScheme(*feed->podcast.artworkURL)))
            __builtin_trap();
        for (const Episode &episode : feed->episodes) {
            if (!std::isfinite(episode.duration) || !std::isfinite(episode.publishDate)
                || !PodcastNetwork::isFetchableScheme(episode.remoteURL) || episode.podcastID != podcastID
                || (episode.guid && episode.guid->isEmpty()))
                __builtin_trap();
        }
    }
    const QString text = QString::fromUtf8(bytes);
    if (!std::isfinite(FeedParserDelegate::parseDuration(text)))
        __builtin_trap();
    if (const auto date = FeedParserDelegate::parseDate(text); date && !std::isfinite(*date))
        __builtin_trap();
    // parseReply may throw Error on a malformed reply, which counts as fine; only results it
    // returns must have a fetchable feed URL.
    try {
        for (const PodcastSearchResult &result : PodcastSearchClient::parseReply(bytes)) {
            if (!PodcastNetwork::isFetchableScheme(result.feedURL))
                __builtin_trap();
        }
    } catch (const Error &) {
    }
}

} // namespace zelto::test
