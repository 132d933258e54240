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

private:
    struct Load
    {
        QFuture<std::optional<QByteArray>> future;
        quint64 generation = 0;
    };

    Reader m_reader;
    QHash<QUuid, std::optional<QByteArray>> m_cache;
    QHash<QUuid, Load> m_inFlight;
    // Tells a finished read whether it is still the track's current one; a
    // read cancelled by setArtwork() or invalidate() must not store its value.
    quint64 m_lastGeneration = 0;
};

} // namespace zelto
