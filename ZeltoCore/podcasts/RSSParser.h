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

class ParseError : public Error
{
public:
    enum class Kind { networkError, invalidFeed };

    static ParseError networkError(TransferFailure underlying);
    static ParseError invalidFeed();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::optional<TransferFailure> &underlying() const { return m_underlying; }
    [[nodiscard]] QString message() const override;

private:
    explicit ParseError(Kind kind) : m_kind(kind) { }
    Kind m_kind;
    std::optional<TransferFailure> m_underlying;
};

struct Feed
{
    Podcast podcast;
    QList<Episode> episodes;
};

// Generous: real feeds with years of show notes reach tens of megabytes.
inline constexpr qint64 kMaxFeedBytes = 128 * 1024 * 1024;

// Parses a whole feed document; nullopt when the XML is malformed (also
// after the channel ended) or no channel element ended. Pure; any thread.
[[nodiscard]] std::optional<Feed> parse(const QByteArray &document, const QUrl &feedURL, const QUuid &podcastID);

// Fetches the feed through the engine's network thread and parses it on a
// pool thread. Throws ParseError.
QCoro::Task<Feed> fetch(QUrl feedURL, QUuid podcastID);

} // namespace zelto::RSSParser
