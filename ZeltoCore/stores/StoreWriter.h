#pragma once

#include <QString>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zelto {

// Writes one store file off the GUI thread. Each submitted job encodes and
// writes a whole collection it holds by value; while one write runs, later
// submissions replace each other so only the newest is written. A failed
// write is logged and told to the outcome function, which hears only when
// writes start or stop failing: a person must know that an edit was not
// kept, but not once for every save of a run that fails.
class StoreWriter
{
public:
    using Job = std::function<void()>;
    // Called on the writer's thread; for a failure, with words for the window.
    using OutcomeFn = std::function<void(bool failed, const QString &message)>;

    explicit StoreWriter(QString label);
    ~StoreWriter(); // waits for pending writes
    StoreWriter(const StoreWriter &) = delete;
    StoreWriter &operator=(const StoreWriter &) = delete;

    // Set before the first submit: told of a failed write after a good one
    // (or as the first write) and of a good write after a failed one.
    void setOnOutcomeChanged(OutcomeFn onOutcome) { m_onOutcome = std::move(onOutcome); }
    void submit(Job job);
    // "Your changes couldn’t be saved: the disk is full." for a failed save.
    [[nodiscard]] static QString failureMessage(const std::exception &error);
    // Blocks until every job submitted so far has been written or dropped.
    void flush();

    // Jobs submitted, and jobs that ran (succeeded or failed); the difference
    // after a flush is the number of saves coalesced away.
    [[nodiscard]] int submittedCount() const;
    [[nodiscard]] int writtenCount() const;
    // Whether the newest job that ran failed (after flush(): the newest submitted).
    [[nodiscard]] bool lastWriteFailed() const;
    [[nodiscard]] const QString &label() const { return m_label; }

private:
    void drain();

    const QString m_label;
    OutcomeFn m_onOutcome;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::optional<Job> m_pending;
    // Replaced jobs are destroyed by the worker: the collections they hold
    // may be the last reference to a large list.
    std::vector<Job> m_discarded;
    bool m_active = false;
    int m_submitted = 0;
    int m_written = 0;
    bool m_lastWriteFailed = false;
};

} // namespace zelto
