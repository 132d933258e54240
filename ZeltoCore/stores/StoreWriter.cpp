/*
 * Saves run one at a time per writer on a private thread pool. submit() leaves the newest job in
 * m_pending and starts drain() only when none is running. drain() then runs the pending job, picks
 * up whatever was submitted meanwhile, and stops when nothing waits. All shared state lives under
 * m_mutex, and the outcome function is called outside it. flush() and the destructor wait on
 * m_idle until drain() has found nothing pending.
 */
#include "StoreWriter.h"

#include "Error.h"
#include "ErrorWords.h"
#include "stores/StoreFileError.h"
#include "records/LibraryLog.h"

#include <QThreadPool>

#include <cerrno>

namespace zelto {

namespace {
QThreadPool *storePool()
{
    // Its own threads, never expiring, so a save never waits behind a busy
    // shared pool; one per store at most: each writer runs one job at a time.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("com.zelto.store"));
        // Five threads serve all writers together; a sixth writer's drain() waits in the pool's
        // queue until a thread frees.
        p->setMaxThreadCount(5);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return pool;
}
} // namespace

StoreWriter::StoreWriter(QString label) : m_label(std::move(label)) {}

StoreWriter::~StoreWriter() { flush(); }

void StoreWriter::submit(Job job)
{
    std::unique_lock lock(m_mutex);
    ++m_submitted;
    // Only a job not yet started can be replaced: drain() swaps the running one out of m_pending
    // first, so it always finishes.
    if (m_pending)
        m_discarded.push_back(std::move(*m_pending));
    m_pending = std::move(job);
    // m_active is set under the lock before unlocking, so a second submit() arriving before
    // drain() starts does not start a second drain over the same state.
    if (!m_active) {
        m_active = true;
        lock.unlock();
        storePool()->start([this] { drain(); });
    }
}

void StoreWriter::drain()
{
    for (;;) {
        std::vector<Job> discarded;
        std::optional<Job> job;
        {
            std::lock_guard lock(m_mutex);
            discarded.swap(m_discarded);
            // Clearing m_active and notifying under the same lock that saw m_pending empty means a
            // later submit() starts a new drain(), and flush() never wakes while a job waits.
            if (!m_pending) {
                m_active = false;
                m_idle.notify_all();
                return;
            }
            job.swap(m_pending);
        }
        // Replaced jobs are destroyed here, outside the lock, so freeing a large collection never
        // blocks submit().
        discarded.clear();
        bool failed = true;
        QString failure;
        try {
            (*job)();
            failed = false;
        } catch (const StoreFileError &e) {
            // The cause ("No space left on device"); the old file is untouched.
            qCWarning(lcLibrary) << "saving" << m_label << "failed:" << e.message() << e.reason();
            failure = failureMessage(e);
        } catch (const Error &e) {
            qCWarning(lcLibrary) << "saving" << m_label << "failed:" << e.message();
            failure = failureMessage(e);
        } catch (const std::exception &e) {
            qCWarning(lcLibrary) << "saving" << m_label << "failed:" << e.what();
            failure = failureMessage(e);
        }
        job.reset();
        bool changed = false;
        {
            std::lock_guard lock(m_mutex);
            ++m_written;
            // The outcome fires only on a change. With m_lastWriteFailed starting false, the
            // sequence good, good, fail, fail, good reports the third and the fifth.
            changed = failed != m_lastWriteFailed;
            m_lastWriteFailed = failed;
        }
        if (changed && m_onOutcome)
            m_onOutcome(failed, failure);
    }
}

QString StoreWriter::failureMessage(const std::exception &error)
{
    const auto *file = dynamic_cast<const StoreFileError *>(&error);
    // A missing folder says nothing useful here: the store's folder is made on every save.
    const QString cause = file && file->errnoValue() != ENOENT ? ErrorWords::fileCause(file->errnoValue()) : QString();
    if (cause.isEmpty())
        return QStringLiteral("Your changes couldn’t be saved.");
    return QStringLiteral("Your changes couldn’t be saved: %1.").arg(cause);
}

void StoreWriter::flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_active; });
}

int StoreWriter::submittedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_submitted;
}

bool StoreWriter::lastWriteFailed() const
{
    std::lock_guard lock(m_mutex);
    return m_lastWriteFailed;
}

int StoreWriter::writtenCount() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

} // namespace zelto
