#pragma once

#include "Concurrency.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace zelto::test {

// Keeps every thread of a pool busy, so work queued there cannot finish
// before the test lets it (however fast the machine or loaded the run). The
// semaphores are shared with the held threads, which may still be waking
// when the holder is gone.
class HeldPool
{
public:
    explicit HeldPool(QThreadPool *pool = userInitiatedPool()) : m_threads(pool->maxThreadCount()), m_held(m_threads)
    {
        for (int i = 0; i < m_threads; ++i)
            pool->start([state = m_state] {
                state->started.release();
                state->go.acquire();
            });
        m_state->started.acquire(m_threads);
    }
    ~HeldPool() { release(); }
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;

    void release() { m_state->go.release(std::exchange(m_held, 0)); }

private:
    struct State
    {
        QSemaphore started;
        QSemaphore go;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    int m_threads;
    int m_held;
};

} // namespace zelto::test
