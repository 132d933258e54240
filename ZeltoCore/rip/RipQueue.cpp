#include "rip/RipQueue.h"

#include "Concurrency.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>
#include <memory>

namespace zelto {

namespace {

QFuture<std::exception_ptr> start(QThreadPool *queue, std::function<void()> work)
{
    return QtConcurrent::run(queue, [work = std::move(work)] {
        try {
            work();
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    });
}

QCoro::Task<> awaitQueue(std::shared_ptr<QThreadPool> queue, QFuture<std::exception_ptr> done)
{
    const std::exception_ptr error = co_await done;
    queue.reset();
    if (error)
        std::rethrow_exception(error);
}

} // namespace

// Not a coroutine itself, so the work's lambda is never a temporary of a
// co_await expression (g++ 12 destroys those twice when the coroutine throws).
QCoro::Task<> runOnTrackQueue(QString label, std::function<void()> work)
{
    // Destroying the pool waits for its thread, so the queue never outlives
    // the call, even when the awaiting coroutine is dropped early.
    std::shared_ptr<QThreadPool> queue(makeSerialQueue(label.toLatin1().constData()));
    auto done = start(queue.get(), std::move(work));
    return awaitQueue(std::move(queue), std::move(done));
}

} // namespace zelto
