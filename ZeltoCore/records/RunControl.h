#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

namespace zelto {

// How far a long library run (scan, organise, artwork) has come, and whether
// the person asked it to stop. The run and its pool threads write it; the
// window reads it on a timer, so progress never floods the GUI thread.
struct RunControl
{
    std::atomic<qint64> done {0};
    // 0 while the whole is not known yet.
    std::atomic<qint64> total {0};
    std::atomic<bool> cancelled {false};

    [[nodiscard]] bool isCancelled() const { return cancelled.load(std::memory_order_relaxed); }
};

using RunControlPtr = std::shared_ptr<RunControl>;

} // namespace zelto
