/*
 * Caches each track's cover bytes by track ID, with one copy for each distinct SHA-256 digest
 * shared among the tracks that carry it, and drops the least recently used pictures when the held
 * bytes exceed the budget. artwork() answers from m_cache, joins a read already in m_inFlight, or
 * starts a read on the pool whose result is stored only if its generation is still the track's
 * current one. setArtwork(), invalidate() and invalidateAll() remove the in-flight entry, so a
 * late read stores nothing. store(), forget(), touch() and trim() keep m_cache, m_pictures,
 * m_byRecency and m_heldBytes in step: a digest stays in m_pictures only while some cached track
 * uses it.
 */
#include "tags/ArtworkCache.h"

#include "Concurrency.h"
#include "tags/TagReader.h"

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
    // An absence keeps an empty digest and never enters m_pictures, so it costs no bytes and is
    // never evicted.
    Picture picture{std::move(data), {}};
    if (picture.data)
        picture.digest = QCryptographicHash::hash(*picture.data, QCryptographicHash::Sha256);
    return picture;
}

void ArtworkCache::store(const QUuid &trackID, Picture picture)
{
    // Forgetting first releases the track's old share before it joins a new one; storing the same
    // picture again drops it and adds it back, so m_heldBytes stays right.
    forget(trackID);
    if (picture.data) {
        Shared &shared = m_pictures[picture.digest];
        shared.users.insert(trackID);
        // Only the first user copies and counts the bytes: twelve tracks of one album add the
        // cover's size once.
        if (shared.users.size() == 1) {
            shared.data = *picture.data;
            m_heldBytes += shared.data.size();
        }
        picture.data = shared.data;
        touch(picture.digest);
    }
    m_cache.insert(trackID, std::move(picture));
    trim();
}

void ArtworkCache::touch(const QByteArray &digest)
{
    const auto shared = m_pictures.find(digest);
    if (shared == m_pictures.end())
        return;
    // A lastUse of 0 means the digest is not yet in m_byRecency; the clock is pre-incremented, so
    // real stamps start at 1.
    if (shared->lastUse != 0)
        m_byRecency.erase(shared->lastUse);
    shared->lastUse = ++m_useClock;
    m_byRecency.emplace(shared->lastUse, digest);
}

void ArtworkCache::trim()
{
    // The newest picture stays even when it alone exceeds the budget.
    while (m_heldBytes > m_byteBudget && m_byRecency.size() > 1) {
        // The map's first entry has the smallest stamp, which is the least recently used digest.
        // The user set is copied because forget() erases from m_pictures; once the last user goes,
        // the digest leaves m_byRecency, so the loop always advances.
        const QByteArray digest = m_byRecency.begin()->second;
        const QSet<QUuid> users = m_pictures.value(digest).users;
        for (const QUuid &id : users)
            forget(id);
    }
}

void ArtworkCache::setByteBudget(qint64 bytes)
{
    // A negative budget becomes 0, which keeps only the newest picture.
    m_byteBudget = std::max<qint64>(0, bytes);
    trim();
}

void ArtworkCache::forget(const QUuid &trackID)
{
    const auto it = m_cache.constFind(trackID);
    if (it == m_cache.cend())
        return;
    if (it->data) {
        const auto shared = m_pictures.find(it->digest);
        if (shared != m_pictures.end())
            shared->users.remove(trackID);
        // When the last user leaves, its bytes are uncounted and the digest leaves both maps.
        if (shared != m_pictures.end() && shared->users.isEmpty()) {
            m_heldBytes -= shared->data.size();
            m_byRecency.erase(shared->lastUse);
            m_pictures.erase(shared);
        }
    }
    m_cache.erase(it);
}

QCoro::Task<std::optional<QByteArray>> ArtworkCache::artwork(Track track)
{
    const QUuid id = track.id;
    // A known absence is a hit as well and returns nullopt without reading the file.
    if (const auto cached = m_cache.constFind(id); cached != m_cache.cend()) {
        if (cached->data)
            touch(cached->digest);
        co_return cached->data;
    }

    if (const auto running = m_inFlight.constFind(id); running != m_inFlight.cend()) {
        // Someone else's read: take its value, store nothing.
        const QFuture<Picture> future = running->future;
        co_return (co_await future).data;
    }

    // Detects a cache destroyed while the coroutine is suspended.
    QPointer self(this);
    const quint64 generation = ++m_lastGeneration;
    // Hashed on the pool thread too, so a large cover costs the GUI thread nothing.
    const QFuture<Picture> future =
        QtConcurrent::run(utilityPool(), [reader = m_reader, url = track.url] { return hashed(reader(url)); });
    m_inFlight.insert(id, Load{future, generation});

    Picture picture = co_await future;
    // The cache is gone, so no member may be touched.
    if (!self)
        co_return picture.data;
    const auto current = m_inFlight.constFind(id);
    if (current == m_inFlight.cend() || current->generation != generation)
        co_return picture.data;  // cancelled or superseded meanwhile: a newer value may be stored
    m_inFlight.erase(current);
    store(id, picture);
    // The newest picture survives trim(), so the entry exists and hands out the shared bytes.
    co_return m_cache.value(id).data;
}

void ArtworkCache::setArtwork(std::optional<QByteArray> data, const QUuid &trackID)
{
    Picture picture = hashed(std::move(data));
    const auto before = m_cache.constFind(trackID);
    // Two absences, or two pictures with equal digests, count as the same, and no signal is sent.
    const bool same = before != m_cache.cend() && before->data.has_value() == picture.data.has_value()
                      && before->digest == picture.digest;
    store(trackID, std::move(picture));
    // A read still running finishes for its callers but stores nothing.
    m_inFlight.remove(trackID);
    if (!same)
        Q_EMIT artworkChanged(trackID);
}

void ArtworkCache::invalidate(const QUuid &trackID)
{
    forget(trackID);
    m_inFlight.remove(trackID);
    Q_EMIT artworkChanged(trackID);
}

void ArtworkCache::invalidateAll()
{
    // Reads still running find no in-flight entry when they finish, so they store nothing.
    m_cache.clear();
    m_pictures.clear();
    m_byRecency.clear();
    m_heldBytes = 0;
    m_inFlight.clear();
    Q_EMIT allArtworkChanged();
}

void ArtworkCache::refresh(const std::optional<QByteArray> &data, const QUuid &trackID)
{
    if (data)
        setArtwork(data, trackID);
    else
        invalidate(trackID);
}

std::optional<bool> ArtworkCache::knownPresence(const QUuid &trackID) const
{
    const auto found = m_cache.constFind(trackID);
    // Unknown here means never read, evicted by trim(), or invalidated.
    if (found == m_cache.cend())
        return std::nullopt;
    return found->data.has_value();
}

} // namespace zelto
