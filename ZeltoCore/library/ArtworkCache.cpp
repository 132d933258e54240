/*
 * ArtworkCache keeps each track's cover, reading it once on the utility pool and remembering an
 * absence too. artwork() answers from the cache first, then joins a read already running, and
 * otherwise starts one tagged with a new generation. store() and forget() keep m_pictures' user
 * counts and m_heldBytes in step, since each cached picture with bytes holds one user on its
 * digest's shared entry. setArtwork() and invalidate() drop the running read's entry, so when that
 * read finishes it finds no match and stores nothing.
 */
#include "library/ArtworkCache.h"

#include "Concurrency.h"
#include "library/TagReader.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace zelto {

ArtworkCache::ArtworkCache(QObject *parent)
    : ArtworkCache(Reader(&TagReader::readArtwork), parent)
{
}

ArtworkCache::ArtworkCache(Reader reader, QObject *parent)
    : QObject(parent)
    , m_reader(std::move(reader))
{
}

ArtworkCache::Picture ArtworkCache::hashed(std::optional<QByteArray> data)
{
    Picture picture{std::move(data), {}};
    if (picture.data)
        picture.digest = QCryptographicHash::hash(*picture.data, QCryptographicHash::Sha256);
    return picture;
}

void ArtworkCache::store(const QUuid &trackID, Picture picture)
{
    // Releasing the old share first keeps the count right when a track gets the same bytes again.
    forget(trackID);
    if (picture.data) {
        Shared &shared = m_pictures[picture.digest];
        // Only the first user copies the bytes and adds them to m_heldBytes: three album tracks
        // with one 200 KB cover add 200 KB once, leaving users at 3.
        if (shared.users++ == 0) {
            shared.data = *picture.data;
            m_heldBytes += shared.data.size();
        }
        // The track's entry now refers to the shared bytes instead of its own buffer.
        picture.data = shared.data;
    }
    m_cache.insert(trackID, std::move(picture));
}

void ArtworkCache::forget(const QUuid &trackID)
{
    const auto it = m_cache.constFind(trackID);
    if (it == m_cache.cend())
        return;
    if (it->data) {
        const auto shared = m_pictures.find(it->digest);
        // A digest missing from m_pictures is passed over; the last user erases the entry and
        // subtracts its size.
        if (shared != m_pictures.end() && --shared->users == 0) {
            m_heldBytes -= shared->data.size();
            m_pictures.erase(shared);
        }
    }
    m_cache.erase(it);
}

QCoro::Task<std::optional<QByteArray>> ArtworkCache::artwork(Track track)
{
    const QUuid id = track.id;
    if (const auto cached = m_cache.constFind(id); cached != m_cache.cend())
        co_return cached->data;

    if (const auto running = m_inFlight.constFind(id); running != m_inFlight.cend()) {
        // Someone else's read: take its value, store nothing.
        const QFuture<Picture> future = running->future;
        co_return (co_await future).data;
    }

    QPointer self(this);
    // A newer read, or an entry removed by setArtwork() or invalidate(), makes the check after the
    // await fail.
    const quint64 generation = ++m_lastGeneration;
    // Hashed on the pool thread too, so a large cover costs the GUI thread nothing.
    const QFuture<Picture> future =
        QtConcurrent::run(utilityPool(), [reader = m_reader, url = track.url] { return hashed(reader(url)); });
    m_inFlight.insert(id, Load{future, generation});

    Picture picture = co_await future;
    // The cache was destroyed while waiting, so none of its members may be touched.
    if (!self)
        co_return picture.data;
    const auto current = m_inFlight.constFind(id);
    if (current == m_inFlight.cend() || current->generation != generation)
        co_return picture.data;  // cancelled or superseded meanwhile: a newer value may be stored
    m_inFlight.erase(current);
    store(id, picture);
    // Taken from the cache so the caller gets the shared bytes.
    co_return m_cache.value(id).data;
}

void ArtworkCache::setArtwork(std::optional<QByteArray> data, const QUuid &trackID)
{
    store(trackID, hashed(std::move(data)));
    // A read still running finishes for its callers but stores nothing.
    m_inFlight.remove(trackID);
}

void ArtworkCache::invalidate(const QUuid &trackID)
{
    forget(trackID);
    m_inFlight.remove(trackID);
}

std::optional<bool> ArtworkCache::knownPresence(const QUuid &trackID) const
{
    const auto found = m_cache.constFind(trackID);
    if (found == m_cache.cend())
        return std::nullopt;
    return found->data.has_value();
}

} // namespace zelto
