#pragma once

#include "Error.h"
#include "podcasts/Episode.h"
#include "podcasts/FeedEpisodes.h"
#include "podcasts/Podcast.h"
#include "podcasts/PodcastNetwork.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace zelto::RSSParser {

enum class ParseErrorKind { networkError, invalidFeed };
class ParseError : public TransferError<ParseError, ParseErrorKind>
{
public:
    using TransferError::TransferError;
    static ParseError invalidFeed() { return ParseError(Kind::invalidFeed); }
    // An answer that is no feed and came with an error status (404, 503):
    // invalidFeed, with the status kept for the words.
    static ParseError errorPage(int httpStatus)
    {
        ParseError error(Kind::invalidFeed);
        error.setUnderlying(TransferFailure{QNetworkReply::ProtocolFailure,
                                            QStringLiteral("The server answered HTTP %1.").arg(httpStatus), httpStatus});
        return error;
    }
    // The words failureText() gives.
    [[nodiscard]] QString message() const override;
};

struct Feed
{
    Podcast podcast;
    FeedEpisodes episodes;
    QUrl sourceURL;  // where a fetched feed came from, after redirects
};

// Generous: real feeds with years of show notes reach tens of megabytes.
inline constexpr qint64 kMaxFeedBytes = 128 * 1024 * 1024;

// Parses a whole feed document; nullopt when the XML is malformed (also
// after the channel ended) or no channel element ended. Relative enclosure
// addresses resolve against baseURL (empty: the feed address). Any thread.
[[nodiscard]] std::optional<Feed> parse(const QByteArray &document, const QUrl &feedURL, const QUuid &podcastID,
                                        const QUrl &baseURL = {});
// The same over a document in pieces, each let go once read: the body
// shrinks as the records grow.
[[nodiscard]] std::optional<Feed> parse(QList<QByteArray> pieces, const QUrl &feedURL, const QUuid &podcastID,
                                        const QUrl &baseURL = {});

// What went wrong, in words for the window: "The feed wasn’t found (404).",
// "The server had a problem (503)." for an error page; "The feed couldn’t be
// read." for any other document that is no feed; the size limit a feed
// broke; else the transfer's cause as a sentence ("The server refused the
// connection.").
[[nodiscard]] QString failureText(const ParseError &error);
// The same with the transfer's own description, for the log.
[[nodiscard]] QString failureDetail(const ParseError &error);

// Fetches the feed through the engine's network thread and parses it on a
// pool thread. Throws ParseError.
QCoro::Task<Feed> fetch(QUrl feedURL, QUuid podcastID);

} // namespace zelto::RSSParser
