#pragma once

#include "library/Track.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zelto {

// Each track's embedded front cover, read from its file at most once while
// the entry lasts, with one read shared by everyone who asks meanwhile; a
// known absence is remembered too. Lives on the GUI thread; the file reads
// run on the utility pool.
class ArtworkCache : public QObject
{
    Q_OBJECT

public:
    // Reads one file's picture; runs on a pool thread.
    using Reader = std::function<std::optional<QByteArray>(const QUrl &)>;

    explicit ArtworkCache(QObject *parent = nullptr);
    // Tests pass a reader that counts its calls.
    explicit ArtworkCache(Reader reader, QObject *parent = nullptr);

    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> artwork(Track track);
    void setArtwork(std::optional<QByteArray> data, const QUuid &trackID);
    void invalidate(const QUuid &trackID);
    // Whether the cache already knows the track's picture (true) or its
    // absence (false); none when the file has not been read yet.
    [[nodiscard]] std::optional<bool> knownPresence(const QUuid &trackID) const;

    // Picture bytes the cache holds, each distinct picture counted once.
    [[nodiscard]] qint64 heldBytes() const { return m_heldBytes; }

private:
    // A picture with the hash of its bytes, which tracks share it by.
    struct Picture
    {
        std::optional<QByteArray> data;
        QByteArray digest;
    };
    struct Load
    {
        QFuture<Picture> future;
        quint64 generation = 0;
    };
    struct Shared
    {
        QByteArray data;
        int users = 0;
    };

    [[nodiscard]] static Picture hashed(std::optional<QByteArray> data);
    // Stores the track's picture, sharing the bytes of an equal one already held.
    void store(const QUuid &trackID, Picture picture);
    void forget(const QUuid &trackID);

    Reader m_reader;
    // An album's tracks carry one picture: they share one copy of its bytes.
    QHash<QUuid, Picture> m_cache;
    QHash<QByteArray, Shared> m_pictures;
    qint64 m_heldBytes = 0;
    QHash<QUuid, Load> m_inFlight;
    // Tells a finished read whether it is still the track's current one; a
    // read cancelled by setArtwork() or invalidate() must not store its value.
    quint64 m_lastGeneration = 0;
};

} // namespace zelto
