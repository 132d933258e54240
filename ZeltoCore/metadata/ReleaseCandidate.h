#pragma once

#include <QHash>
#include <QString>

#include <numeric>
#include <optional>
#include <vector>

namespace zelto {

// A release offered when re-identifying an album.
struct ReleaseCandidate
{
    QString id;
    QString title;
    QString artist;
    std::optional<int> year;
    std::optional<QString> disambiguation;
    std::vector<int> discTrackCounts;  // per medium, by position

    [[nodiscard]] int discCount() const { return int(discTrackCounts.size()); }
    [[nodiscard]] qint64 totalTracks() const
    {
        return std::accumulate(discTrackCounts.begin(), discTrackCounts.end(), qint64(0));
    }

    bool operator==(const ReleaseCandidate &) const = default;
};

inline size_t qHash(const ReleaseCandidate &candidate, size_t seed = 0)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, candidate.id);
    seed = combine(seed, candidate.title);
    seed = combine(seed, candidate.artist);
    seed = combine(seed, candidate.year.value_or(0));
    seed = combine(seed, candidate.disambiguation.value_or(QString()));
    for (int count : candidate.discTrackCounts)
        seed = combine(seed, count);
    return seed;
}

} // namespace zelto
