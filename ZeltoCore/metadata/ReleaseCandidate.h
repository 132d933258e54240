/*
 * Describes one release offered as a match when re-identifying an album, with its disc layout kept
 * as track counts per disc, and gives it equality and a Qt hash so candidates can be compared and
 * kept in a QSet or QHash.
 */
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
    // Sums in qint64: {12, 10} gives 22, and a candidate with no discs gives 0.
    [[nodiscard]] qint64 totalTracks() const
    {
        return std::accumulate(discTrackCounts.begin(), discTrackCounts.end(), qint64(0));
    }

    bool operator==(const ReleaseCandidate &) const = default;
};

inline size_t qHash(const ReleaseCandidate &candidate, size_t seed = 0)
{
    const size_t counts = qHashRange(candidate.discTrackCounts.begin(), candidate.discTrackCounts.end(), seed);
    // Each optional's has_value flag is hashed beside its value_or, so an absent year and a year
    // of 0 hash differently.
    return qHashMulti(seed, candidate.id, candidate.title, candidate.artist, candidate.year.value_or(0),
                      candidate.year.has_value(), candidate.disambiguation.value_or(QString()),
                      candidate.disambiguation.has_value(), counts);
}

} // namespace zelto
