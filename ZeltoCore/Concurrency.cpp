#include "Concurrency.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace zelto {

QThreadPool *userInitiatedPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

QThreadPool *utilityPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return pool;
}

QThreadPool *computePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("com.zelto.compute"));
        // The calling thread works too.
        p->setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
        return p;
    }();
    return pool;
}

bool finishPoolWork(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool done = true;
    // Work on one pool may start work on another: each is waited for in turn.
    for (QThreadPool *pool : {userInitiatedPool(), utilityPool(), computePool()}) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        done = pool->waitForDone(int(std::max<qint64>(0, left.count()))) && done;
    }
    return done;
}

QThreadPool *makeSerialQueue(const char *label)
{
    auto *pool = new QThreadPool;
    pool->setObjectName(QString::fromLatin1(label));
    pool->setMaxThreadCount(1);
    // Name the worker thread after the label so it shows in debuggers.
    pool->start([name = QString::fromLatin1(label)] { QThread::currentThread()->setObjectName(name); });
    return pool;
}

} // namespace zelto
