#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zelto {

// A recursive watch of one folder through Linux inotify, on a thread of its
// own. Paths of files that were written and closed, moved in, deleted or moved
// away are gathered for `latency` and handed over as one batch; both halves of
// a rename always land in the same batch. Paths are "<root>/<name>/...", as
// the folder scan builds them. Hidden names and symbolic links are never
// watched or entered.
class FileEventStream
{
public:
    enum class Notice {
        watchLimitReached,  // some folders are not watched (fs.inotify.max_user_watches)
        eventsLost,         // the kernel's event queue overflowed; watches were restored
        rootGone,           // the root was deleted, moved or unmounted; nothing is watched any more
    };

    using BatchHandler = std::function<void(QStringList paths)>;
    using NoticeHandler = std::function<void(Notice notice)>;

    struct Options
    {
        std::chrono::milliseconds latency{1000};
        // Test seam: behave as if the kernel refused watches beyond this many.
        int watchLimit = -1;
    };

    // Both handlers are called on the stream's thread.
    FileEventStream(QString root, Options options, BatchHandler onBatch, NoticeHandler onNotice = {});
    ~FileEventStream();
    FileEventStream(const FileEventStream &) = delete;
    FileEventStream &operator=(const FileEventStream &) = delete;

    // Creates the inotify instance and starts the thread, which then watches
    // the tree. False when the instance or the root's own watch cannot be made.
    bool start();
    // Stops and joins the thread; no handler runs after it returns.
    void stop();

    // Waits until the walk that sets up the first watches has finished; for
    // tests, which must not write before the watches exist.
    bool waitUntilWatching(std::chrono::milliseconds timeout);

    [[nodiscard]] const QString &root() const { return m_root; }

private:
    void run();

    QString m_root;
    Options m_options;
    BatchHandler m_onBatch;
    NoticeHandler m_onNotice;
    int m_inotify = -1;
    int m_wake = -1;
    int m_rootWatch = -1;
    std::thread m_thread;

    std::mutex m_readyMutex;
    std::condition_variable m_readyChanged;
    bool m_ready = false;
};

} // namespace zelto
