/*
 * Keeps one shared mutex per path in a registry that has its own mutex. Each PathLock takes a
 * reference under the registry lock, then locks the path's mutex outside it, so waiting on one
 * path never blocks the others.
 */
#include "platform/PathLock.h"

#include <QHash>
#include <QMutex>

namespace zelto {

namespace {

QMutex &registryMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, std::shared_ptr<QMutex>> &registry()
{
    static QHash<QString, std::shared_ptr<QMutex>> locks;
    return locks;
}

} // namespace

PathLock::PathLock(QString path)
    : m_path(std::move(path))
{
    {
        QMutexLocker locker(&registryMutex());
        auto &slot = registry()[m_path];
        if (!slot)
            slot = std::make_shared<QMutex>();
        m_lock = slot;
    }
    m_lock->lock();
}

PathLock::~PathLock()
{
    m_lock->unlock();
    QMutexLocker locker(&registryMutex());
    // The registry and this object are the only holders: nobody waits.
    if (m_lock.use_count() == 2)
        registry().remove(m_path);
}

} // namespace zelto
