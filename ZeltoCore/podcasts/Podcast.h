#pragma once

#include "records/Date.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace zelto {

// Which episodes a refresh downloads on its own. The payload is the count for
// latestN and the number of days for newerThan; none carries no payload.
struct PodcastAutoDownloadRule
{
    enum class Kind { none, latestN, newerThan };

    Kind kind = Kind::none;
    qint64 value = 0;

    [[nodiscard]] static PodcastAutoDownloadRule none() { return {}; }
    [[nodiscard]] static PodcastAutoDownloadRule latestN(qint64 count) { return {Kind::latestN, count}; }
    [[nodiscard]] static PodcastAutoDownloadRule newerThan(qint64 days) { return {Kind::newerThan, days}; }

    bool operator==(const PodcastAutoDownloadRule &other) const
    {
        return kind == other.kind && (kind == Kind::none || value == other.value);
    }
};

// One subscribed feed.
struct Podcast
{
    QUuid id;
    QString title;
    QUrl feedURL;
    QString description;
    std::optional<QUrl> artworkURL;
    std::optional<Date> lastFetched;
    PodcastAutoDownloadRule autoDownloadRule;
    // Where the feed at feedURL came from when last fetched, after redirects:
    // subscribing there later is subscribing again. Absent: not known yet
    // (stores written before it was kept).
    std::optional<QUrl> sourceURL{};
    // The last fetch cut the feed short: more episodes than one podcast may
    // hold, or a text longer than one may be. Stored as "feedCut" only when true.
    bool feedCut = false;

    bool operator==(const Podcast &) const = default;
};

} // namespace zelto
