#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zelto {

// One podcast found by the directory search.
struct PodcastSearchResult
{
    qint64 id = 0;
    QString title;
    QString author;
    QUrl feedURL;
    std::optional<QUrl> artworkURL;
    qint64 episodeCount = 0;
    QStringList genres;

    bool operator==(const PodcastSearchResult &) const = default;
};

} // namespace zelto
