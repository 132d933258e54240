#pragma once

#include "Error.h"
#include "podcasts/Episode.h"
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
    [[nodiscard]] QString message() const override;
    static ParseError invalidFeed() { return ParseError(Kind::invalidFeed); }
};

struct Feed
{
    Podcast podcast;
    QList<Episode> episodes;
};

// Generous: real feeds with years of show notes reach tens of megabytes.
inline constexpr qint64 kMaxFeedBytes = 128 * 1024 * 1024;

// Parses a whole feed document; nullopt when the XML is malformed (also
// after the channel ended) or no channel element ended. Relative enclosure
// addresses resolve against baseURL (empty: the feed address). Any thread.
[[nodiscard]] std::optional<Feed> parse(const QByteArray &document, const QUrl &feedURL, const QUuid &podcastID,
                                        const QUrl &baseURL = {});

// What went wrong, in words for the window: "The feed couldn’t be read."
// for a document that is no feed, "The server didn’t answer." when no answer
// came, "The feed couldn’t be downloaded." for any other transfer failure.
[[nodiscard]] QString failureText(const ParseError &error);
// The same with the transfer's own description, for the log.
[[nodiscard]] QString failureDetail(const ParseError &error);

// Fetches the feed through the engine's network thread and parses it on a
// pool thread. Throws ParseError.
QCoro::Task<Feed> fetch(QUrl feedURL, QUuid podcastID);

inline QString ParseError::message() const
{
    return failureText(*this);
}

} // namespace zelto::RSSParser
