#pragma once

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>

namespace zelto {

// The project's thread pools, and why each exists:
// - userInitiatedPool: work the user waits for (imports, rips, tag writes of an edit).
// - utilityPool: upkeep that may go slowly, at low priority (watcher tag reads, organising, artwork embedding).
// - computePool: short CPU-bound bursts split across cores (store decode and encode, parallelFor); kept apart
//   so that a parallel load never queues behind long blocking jobs of the two pools above.
// - the store writers' pool (StoreWriter.cpp): one long-lived thread per store file, so a save never waits for
//   a pool that is busy, and each store's writes stay in order.
// - the tag readers' pool (FolderScanner.cpp): file reads during a scan, sized for I/O rather than cores.
// - the fingerprint pool (DuplicateFinder.cpp): hours of decoding at low priority; on its own so a library of
//   fingerprints never queues ahead of the watcher or artwork work on the utility pool.
// - serial queues (makeSerialQueue): one-thread pools standing in for labelled serial queues (a rip's steps,
//   the device transcoder's one file at a time).
// Merging any two would let one kind of work wait behind the other; each is small when idle.
QThreadPool *userInitiatedPool();
QThreadPool *utilityPool();
QThreadPool *computePool();

// Waits up to `timeout` for the work on the three pools above to end; false
// when some is still running. Called before the process exits: a job left
// running would be cut off mid-write, or use what the exit has freed.
bool finishPoolWork(std::chrono::milliseconds timeout);

// A pool with one thread whose name is the label, standing in for a serial
// queue; the caller owns it.
QThreadPool *makeSerialQueue(const char *label);

// Frees the values on the utility pool: a large lookup or a list of a
// hundred thousand records takes tens of milliseconds to free, too long for
// the window's thread. The values must be safe to free on another thread.
template<typename... T>
void releaseOnPool(T &&...values)
{
    auto *held = new std::tuple<std::decay_t<T>...>(std::forward<T>(values)...);
    utilityPool()->start([held] { delete held; });
}

// Runs work(part) for every part in [0, parts) on the compute pool and the
// calling thread; returns when all are done and rethrows the first failure.
// The calling thread takes parts too and only waits for parts already being
// worked on, so it never waits for a helper that has not started (a busy
// pool cannot stall it).
template<typename F>
void parallelFor(int parts, F &&work)
{
    if (parts <= 1) {
        if (parts == 1)
            work(0);
        return;
    }
    struct Shared
    {
        std::atomic<int> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        int done = 0;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    // Helpers that start after every part is taken touch only `shared`.
    auto run = [shared, parts, &work] {
        for (;;) {
            const int part = shared->next.fetch_add(1);
            if (part >= parts)
                return;
            try {
                work(part);
            } catch (...) {
                std::lock_guard lock(shared->mutex);
                if (!shared->error)
                    shared->error = std::current_exception();
            }
            std::lock_guard lock(shared->mutex);
            if (++shared->done == parts)
                shared->finished.notify_all();
        }
    };
    const int helpers = qMin(parts - 1, computePool()->maxThreadCount());
    for (int i = 0; i < helpers; ++i)
        computePool()->start(run);
    run();
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == parts; });
    if (shared->error)
        std::rethrow_exception(shared->error);
}

} // namespace zelto
