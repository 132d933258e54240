#pragma once

#include <QHash>
#include <QString>

namespace zelto {

struct Track;

// Identifies a recording apart from its file: normalised artist, album and
// title plus the duration (0 = unknown, never prevents a match).
struct TrackSignature
{
    struct Key
    {
        QString artist;
        QString album;
        QString title;
        bool operator==(const Key &) const = default;
    };

    QString artist;
    QString album;
    QString title;
    double duration = 0;

    TrackSignature() = default;
    TrackSignature(const QString &artist, const QString &album, const QString &title, double duration);
    explicit TrackSignature(const Track &track);

    // Trims Unicode white space, lower-cases, and composes (NFC) so canonically
    // equivalent texts compare equal.
    [[nodiscard]] static QString normalise(const QString &text);

    [[nodiscard]] Key key() const { return {artist, album, title}; }
    // Equal for signatures with equal keys (a track's group in the library).
    [[nodiscard]] size_t keyHash() const;
    [[nodiscard]] static size_t keyHash(const Track &track);
    [[nodiscard]] bool matches(const TrackSignature &other, double tolerance) const;
    [[nodiscard]] bool sameKeyDifferentDuration(const TrackSignature &other, double tolerance) const;
};

inline size_t qHash(const TrackSignature::Key &key, size_t seed = 0)
{
    return qHashMulti(seed, key.artist, key.album, key.title);
}

} // namespace zelto
