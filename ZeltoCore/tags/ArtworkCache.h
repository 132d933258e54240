#pragma once

#include "records/Track.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

namespace zelto {

// Each track's embedded front cover, read from its file at most once while
// the entry lasts, with one read shared by everyone who asks meanwhile; a
// known absence is remembered too. Pictures are held within a byte budget,
// the least recently used dropped first (their tracks are read again when
// asked); known absences cost nothing and stay. Lives on the GUI thread; the
// file reads run on the utility pool.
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
    // Every track's picture may have changed (a rescan of the files): drops
    // everything held and known, with one signal.
    void invalidateAll();
    // For a track fresh from a scan or an edit: a picture it carries is
    // stored; carrying none says nothing (the scan keeps no pictures), so the
    // next ask reads the file again.
    void refresh(const std::optional<QByteArray> &data, const QUuid &trackID);
    // Whether the cache already knows the track's picture (true) or its
    // absence (false); none when the file has not been read yet.
    [[nodiscard]] std::optional<bool> knownPresence(const QUuid &trackID) const;

    // Picture bytes the cache holds, each distinct picture counted once.
    [[nodiscard]] qint64 heldBytes() const { return m_heldBytes; }
    [[nodiscard]] qint64 byteBudget() const { return m_byteBudget; }
    void setByteBudget(qint64 bytes);
    static constexpr qint64 kDefaultByteBudget = 96LL * 1024 * 1024;

Q_SIGNALS:
    // The track's picture may differ from what was handed out before.
    void artworkChanged(const QUuid &trackID);
    // Every track's picture may differ from what was handed out before.
    void allArtworkChanged();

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
        QSet<QUuid> users;
        quint64 lastUse = 0;
    };

    [[nodiscard]] static Picture hashed(std::optional<QByteArray> data);
    // Stores the track's picture, sharing the bytes of an equal one already held.
    void store(const QUuid &trackID, Picture picture);
    void forget(const QUuid &trackID);
    void touch(const QByteArray &digest);
    // Drops the least recently used pictures until the budget holds.
    void trim();

    Reader m_reader;
    // An album's tracks carry one picture: they share one copy of its bytes.
    QHash<QUuid, Picture> m_cache;
    QHash<QByteArray, Shared> m_pictures;
    qint64 m_heldBytes = 0;
    qint64 m_byteBudget = kDefaultByteBudget;
    quint64 m_useClock = 0;
    // Recency order of the pictures held: use stamp -> digest.
    std::map<quint64, QByteArray> m_byRecency;
    QHash<QUuid, Load> m_inFlight;
    // Tells a finished read whether it is still the track's current one; a
    // read cancelled by setArtwork() or invalidate() must not store its value.
    quint64 m_lastGeneration = 0;
};

} // namespace zelto
