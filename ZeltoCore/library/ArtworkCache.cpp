#include "library/ArtworkCache.h"

#include "Concurrency.h"
#include "library/TagReader.h"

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

QCoro::Task<std::optional<QByteArray>> ArtworkCache::artwork(Track track)
{
    const QUuid id = track.id;
    if (const auto cached = m_cache.constFind(id); cached != m_cache.cend())
        co_return *cached;

    if (const auto running = m_inFlight.constFind(id); running != m_inFlight.cend()) {
        // Someone else's read: take its value, store nothing.
        const QFuture<std::optional<QByteArray>> future = running->future;
        co_return co_await future;
    }

    QPointer self(this);
    const quint64 generation = ++m_lastGeneration;
    const QFuture<std::optional<QByteArray>> future =
        QtConcurrent::run(utilityPool(), [reader = m_reader, url = track.url] { return reader(url); });
    m_inFlight.insert(id, Load{future, generation});

    const std::optional<QByteArray> data = co_await future;
    if (!self)
        co_return data;
    const auto current = m_inFlight.constFind(id);
    if (current == m_inFlight.cend() || current->generation != generation)
        co_return data;  // cancelled or superseded meanwhile: a newer value may be stored
    m_inFlight.erase(current);
    m_cache.insert(id, data);
    co_return data;
}

void ArtworkCache::setArtwork(std::optional<QByteArray> data, const QUuid &trackID)
{
    m_cache.insert(trackID, std::move(data));
    // A read still running finishes for its callers but stores nothing.
    m_inFlight.remove(trackID);
}

void ArtworkCache::invalidate(const QUuid &trackID)
{
    m_cache.remove(trackID);
    m_inFlight.remove(trackID);
}

std::optional<bool> ArtworkCache::knownPresence(const QUuid &trackID) const
{
    const auto found = m_cache.constFind(trackID);
    if (found == m_cache.cend())
        return std::nullopt;
    return found->has_value();
}

} // namespace zelto
