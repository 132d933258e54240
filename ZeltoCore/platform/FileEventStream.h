#pragma once

#include <QString>
#include <QtGlobal>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zelto {

// A recursive watch of one folder through Linux inotify, on a thread of its
// own. Paths of files that were written and closed, moved in, deleted or moved
// away are gathered for `latency` and handed over as one batch; both halves of
// a rename always land in the same batch. Paths are "<root>/<name>/...", as
// the folder scan builds them, also when the root is a symbolic link (the
// folder it names is watched). Hidden names and symbolic links below the root
// are never watched or entered.
class FileEventStream
{
public:
    enum class Notice {
        watchLimitReached,  // some folders are not watched (fs.inotify.max_user_watches)
        eventsLost,         // the kernel's event queue overflowed; watches were restored
        rootGone,           // the root was deleted, moved or unmounted; nothing is watched any more
    };

    struct Rename
    {
        QString from;
        QString to;
        bool isFolder = false;
        bool operator==(const Rename &) const = default;
    };

    struct Batch
    {
        // Files written and closed, moved in, deleted or moved away; a file
        // renamed inside the root is here under both names.
        QStringList paths;
        // Files and folders renamed inside the root, in the order they happened.
        QList<Rename> renames;
        // Folders moved out of the root: everything below them left with them.
        QStringList foldersGone;
        [[nodiscard]] bool isEmpty() const { return paths.isEmpty() && renames.isEmpty() && foldersGone.isEmpty(); }
    };

    using BatchHandler = std::function<void(Batch batch)>;
    using NoticeHandler = std::function<void(Notice notice)>;

    struct Options
    {
        std::chrono::milliseconds latency{1000};
        // Test seam: behave as if the kernel refused watches beyond this many.
        int watchLimit = -1;
        // How often folders left unwatched by the limit are tried again, on
        // top of every time one of our own watches is freed.
        std::chrono::milliseconds watchRetry{60000};
        // How long stop() waits for the thread to end. One held up inside a
        // listing (a network share that stopped answering) is left to end by
        // itself: it calls no handler and touches nothing of this object.
        std::chrono::milliseconds stopWait{750};
        // Test seam: called on the stream's thread before each folder is
        // listed, where a slow share holds the thread up.
        std::function<void(const QByteArray &folder)> beforeListing{};
    };

    // Both handlers are called on the stream's thread.
    FileEventStream(QString root, Options options, BatchHandler onBatch, NoticeHandler onNotice = {});
    ~FileEventStream();
    FileEventStream(const FileEventStream &) = delete;
    FileEventStream &operator=(const FileEventStream &) = delete;

    // Creates the inotify instance and starts the thread, which then watches
    // the tree. False when the instance or the root's own watch cannot be made.
    bool start();
    // Stops the thread, waiting for it at most Options::stopWait; no
    // handler runs after it returns.
    void stop();

    // Waits until the walk that sets up the first watches has finished; for
    // tests, which must not write before the watches exist. False after the
    // timeout, or when the stream is not running.
    bool waitUntilWatching(std::chrono::milliseconds timeout);
    // Whether that walk is over (or the stream not running), without
    // waiting: a file made in a folder not yet watched raises no event.
    [[nodiscard]] bool firstWalkDone() const;

    // Hands over at once, without waiting out the latency, what has happened
    // so far (the application is quitting); returns once that batch went to
    // the handler, or false after `timeout` or when the stream is not running.
    // A first walk still going on is waited for at most Options::stopWait.
    bool handOverNow(std::chrono::milliseconds timeout);

    [[nodiscard]] const QString &root() const { return m_root; }
    // When the last event of any kind came, a write to a file being copied
    // in included: how long the folder has been quiet. Zero when none came.
    [[nodiscard]] std::chrono::steady_clock::time_point lastActivity() const;

private:
    // What the thread uses, shared with it: a thread left to end by itself
    // keeps it (and its descriptors) until it ends.
    struct Shared;

    QString m_root;
    Options m_options;
    BatchHandler m_onBatch;
    NoticeHandler m_onNotice;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace zelto
