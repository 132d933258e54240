#include "platform/FileEventStream.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
#include <set>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace zelto {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_MODIFY
                                 | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// How long a batch waits for the second half of a rename whose first half
// arrived last; the kernel queues both halves back to back.
constexpr std::chrono::milliseconds kRenameGrace{20};

bool hidden(const char *name)
{
    return name[0] == '.';
}

QByteArray rootPath(const QString &root)
{
    QByteArray path = QFile::encodeName(root);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

bool isBelowOrAt(const QByteArray &path, const QByteArray &folder)
{
    return path.startsWith(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The thread's bookkeeping: watch descriptors both ways, the batch being
// gathered, the first halves of renames waiting for their second, files
// created but not yet closed, and folders the watch limit left unwatched.
// Paths are kept as the watched folder names them and turned into the
// reported root's names when a batch is handed over.
class Watcher
{
public:
    Watcher(int fd, QByteArray root, QByteArray reportedRoot, int rootWatch, const FileEventStream::Options &options,
            const FileEventStream::NoticeHandler &onNotice, const std::atomic<bool> &stopping)
        : m_fd(fd), m_root(std::move(root)), m_reportedRoot(std::move(reportedRoot)), m_rootWatch(rootWatch),
          m_options(options), m_onNotice(onNotice), m_stopping(stopping)
    {
        remember(rootWatch, m_root);
    }

    // Watches every visible folder below `folder` and walks it whether or not
    // its watch could be made; with `report`, the files found are added to
    // the batch (a folder made or moved in may already hold files that
    // arrived before its watch existed).
    void addTree(const QByteArray &folder, bool report)
    {
        std::vector<QByteArray> stack{folder};
        // A walk of a large or slow tree ends as soon as the stream stops.
        while (!stack.empty() && !m_stopping) {
            const QByteArray path = std::move(stack.back());
            stack.pop_back();
            if (path != m_root) {
                if (addWatch(path))
                    m_unwatched.erase(path);
                else
                    m_unwatched.insert(path);
            }
            std::vector<std::pair<QByteArray, bool>> entries;
            if (!listFolder(path, entries))
                continue;
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                if (it->second)
                    stack.push_back(it->first);
            }
            if (report) {
                for (const auto &[child, isFolder] : entries) {
                    if (!isFolder)
                        add(child);
                }
            }
        }
    }

    // Reads everything the kernel has queued. False once the root is gone.
    bool readEvents()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                return true;  // EAGAIN: drained
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                offset += ssize_t(sizeof(inotify_event) + event->len);
                if (!handle(*event))
                    return false;
            }
        }
    }

    [[nodiscard]] bool hasBatch() const
    {
        return !m_batch.isEmpty() || !m_pendingMoves.empty() || !m_renames.isEmpty()
               || std::any_of(m_awaitingClose.begin(), m_awaitingClose.end(), [](const auto &entry) { return !entry.second; });
    }
    [[nodiscard]] bool hasUnpairedMoves() const { return !m_pendingMoves.empty(); }
    [[nodiscard]] bool hasUnwatched() const { return !m_unwatched.empty(); }
    [[nodiscard]] bool retryDue() const { return m_retryDue; }

    // Renames whose second half never came moved something out of the root.
    // A file created and never written since was linked in whole (no close
    // will come); one still being written waits for its close.
    FileEventStream::Batch takeBatch()
    {
        FileEventStream::Batch batch;
        for (const auto &[cookie, move] : m_pendingMoves) {
            if (move.isFolder) {
                forgetTree(move.path, true);
                batch.foldersGone.append(reported(move.path));
            }
        }
        m_pendingMoves.clear();
        for (auto it = m_awaitingClose.begin(); it != m_awaitingClose.end();) {
            if (it->second) {
                ++it;
                continue;
            }
            add(it->first);
            it = m_awaitingClose.erase(it);
        }
        batch.paths.reserve(m_batch.size());
        for (const QByteArray &path : std::as_const(m_batch))
            batch.paths.append(reported(path));
        for (const auto &[from, to, isFolder] : std::as_const(m_renames))
            batch.renames.append({reported(from), reported(to), isFolder});
        m_batch.clear();
        m_renames.clear();
        m_seen.clear();
        return batch;
    }

    void dropAll()
    {
        for (const auto &[wd, path] : m_pathOfWatch)
            ::inotify_rm_watch(m_fd, wd);
        m_pathOfWatch.clear();
        m_watchOfPath.clear();
        m_batch.clear();
        m_renames.clear();
        m_seen.clear();
        m_pendingMoves.clear();
        m_awaitingClose.clear();
        m_unwatched.clear();
    }

    // Folders the limit left unwatched get a watch where one can be had now;
    // each that gets one is walked and its files reported, since what
    // happened in it went unseen.
    void retryUnwatched()
    {
        m_retryDue = false;
        const std::set<QByteArray> pending = std::exchange(m_unwatched, {});
        bool refused = false;
        for (const QByteArray &path : pending) {
            if (m_watchOfPath.count(path))
                continue;
            struct stat info {};
            if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
                continue;
            if (refused || !addWatch(path)) {
                refused = true;
                m_unwatched.insert(path);
                continue;
            }
            addTree(path, true);
        }
        if (m_unwatched.empty())
            m_limitReached = false;
    }

private:
    struct PendingMove
    {
        QByteArray path;
        bool isFolder = false;
    };

    struct RawRename
    {
        QByteArray from;
        QByteArray to;
        bool isFolder = false;
    };

    QString reported(const QByteArray &path) const
    {
        return QFile::decodeName(m_reportedRoot + path.mid(m_root.size()));
    }

    // The visible folders and plain files of `path`, sorted; false when it
    // cannot be listed or the stream stopped meanwhile.
    bool listFolder(const QByteArray &path, std::vector<std::pair<QByteArray, bool>> &entries)
    {
        if (m_options.beforeListing)
            m_options.beforeListing(path);
        if (m_stopping)
            return false;
        DIR *dir = ::opendir(path.constData());
        if (!dir)
            return false;
        while (const dirent *entry = ::readdir(dir)) {
            if (m_stopping) {
                ::closedir(dir);
                return false;
            }
            if (hidden(entry->d_name))
                continue;
            unsigned char type = entry->d_type;
            const QByteArray child = path + '/' + entry->d_name;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::lstat(child.constData(), &info) != 0)
                    continue;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR || type == DT_REG)
                entries.emplace_back(child, type == DT_DIR);
        }
        ::closedir(dir);
        std::sort(entries.begin(), entries.end());
        return true;
    }

    bool addWatch(const QByteArray &path)
    {
        int wd = -1;
        if (m_options.watchLimit >= 0 && int(m_pathOfWatch.size()) >= m_options.watchLimit && !m_watchOfPath.count(path)) {
            errno = ENOSPC;
        } else {
            wd = ::inotify_add_watch(m_fd, path.constData(), kFolderMask);
        }
        if (wd < 0) {
            if (errno == ENOSPC && !m_limitReached) {
                // The watches made so far stay; the rest waits for a retry.
                m_limitReached = true;
                notice(FileEventStream::Notice::watchLimitReached);
            }
            return false;
        }
        remember(wd, path);
        return true;
    }

    void remember(int wd, const QByteArray &path)
    {
        if (auto old = m_pathOfWatch.find(wd); old != m_pathOfWatch.end() && old->second != path)
            m_watchOfPath.erase(old->second);
        m_pathOfWatch[wd] = path;
        m_watchOfPath[path] = wd;
    }

    void watchFreed()
    {
        if (!m_unwatched.empty())
            m_retryDue = true;
    }

    template<typename Map>
    static void eraseBelow(Map &map, const QByteArray &folder)
    {
        for (auto it = map.lower_bound(folder); it != map.end() && it->first.startsWith(folder);) {
            if (isBelowOrAt(it->first, folder))
                it = map.erase(it);
            else
                ++it;
        }
    }

    // Forgets the watches of a folder and everything below it; `remove` also
    // tells the kernel (a folder moved out would otherwise keep reporting).
    void forgetTree(const QByteArray &folder, bool remove)
    {
        for (auto it = m_watchOfPath.lower_bound(folder); it != m_watchOfPath.end() && it->first.startsWith(folder);) {
            if (!isBelowOrAt(it->first, folder)) {
                ++it;
                continue;
            }
            if (remove)
                ::inotify_rm_watch(m_fd, it->second);
            m_pathOfWatch.erase(it->second);
            it = m_watchOfPath.erase(it);
        }
        for (auto it = m_unwatched.lower_bound(folder); it != m_unwatched.end() && it->startsWith(folder);) {
            if (isBelowOrAt(*it, folder))
                it = m_unwatched.erase(it);
            else
                ++it;
        }
        eraseBelow(m_awaitingClose, folder);
        if (remove)
            watchFreed();
    }

    template<typename Map>
    static std::vector<typename Map::value_type> renameKeys(Map &map, const QByteArray &from, const QByteArray &to)
    {
        std::vector<typename Map::value_type> moved;
        for (auto it = map.lower_bound(from); it != map.end() && it->first.startsWith(from);) {
            if (!isBelowOrAt(it->first, from)) {
                ++it;
                continue;
            }
            moved.emplace_back(to + it->first.mid(from.size()), it->second);
            it = map.erase(it);
        }
        for (const auto &entry : moved)
            map.insert(entry);
        return moved;
    }

    void renameTree(const QByteArray &from, const QByteArray &to)
    {
        for (const auto &[path, wd] : renameKeys(m_watchOfPath, from, to))
            m_pathOfWatch[wd] = path;
        renameKeys(m_awaitingClose, from, to);
        std::vector<QByteArray> unwatched;
        for (auto it = m_unwatched.lower_bound(from); it != m_unwatched.end() && it->startsWith(from);) {
            if (!isBelowOrAt(*it, from)) {
                ++it;
                continue;
            }
            unwatched.push_back(to + it->mid(from.size()));
            it = m_unwatched.erase(it);
        }
        m_unwatched.insert(unwatched.begin(), unwatched.end());
    }

    void add(const QByteArray &path)
    {
        if (m_seen.contains(path))
            return;
        m_seen.insert(path);
        m_batch.append(path);
    }

    void notice(FileEventStream::Notice kind)
    {
        if (m_onNotice)
            m_onNotice(kind);
    }

    bool handle(const inotify_event &event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            // Folders made while events were lost have no watch yet.
            notice(FileEventStream::Notice::eventsLost);
            addTree(m_root, false);
            return true;
        }
        if (event.wd == m_rootWatch && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)))
            return false;
        if (event.mask & IN_IGNORED) {
            if (auto it = m_pathOfWatch.find(event.wd); it != m_pathOfWatch.end()) {
                m_watchOfPath.erase(it->second);
                m_pathOfWatch.erase(it);
                watchFreed();
            }
            return true;
        }
        const auto folder = m_pathOfWatch.find(event.wd);
        if (folder == m_pathOfWatch.end() || event.len == 0 || hidden(event.name))
            return true;
        const QByteArray path = folder->second + '/' + event.name;
        const bool isFolder = event.mask & IN_ISDIR;

        if (event.mask & IN_MOVED_FROM) {
            m_pendingMoves[event.cookie] = {path, isFolder};
            if (!isFolder) {
                m_awaitingClose.erase(path);
                add(path);
            }
        } else if (event.mask & IN_MOVED_TO) {
            std::optional<PendingMove> from;
            if (auto it = m_pendingMoves.find(event.cookie); it != m_pendingMoves.end()) {
                from = std::move(it->second);
                m_pendingMoves.erase(it);
            }
            if (!isFolder) {
                m_awaitingClose.erase(path);
                add(path);
                if (from && !from->isFolder)
                    m_renames.append({from->path, path, false});
            } else if (from && from->isFolder) {
                renameTree(from->path, path);
                m_renames.append({from->path, path, true});
            } else {
                addTree(path, true);
            }
        } else if (event.mask & IN_CREATE) {
            struct stat info {};
            if (isFolder)
                addTree(path, true);
            else if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode))
                m_awaitingClose[path] = false;
        } else if (event.mask & IN_MODIFY) {
            if (auto it = m_awaitingClose.find(path); it != m_awaitingClose.end())
                it->second = true;
        } else if (event.mask & (IN_CLOSE_WRITE | IN_DELETE)) {
            if (!isFolder) {
                m_awaitingClose.erase(path);
                add(path);
            }
        }
        return true;
    }

    int m_fd;
    QByteArray m_root;
    QByteArray m_reportedRoot;
    int m_rootWatch;
    const FileEventStream::Options &m_options;
    const FileEventStream::NoticeHandler &m_onNotice;
    const std::atomic<bool> &m_stopping;
    std::unordered_map<int, QByteArray> m_pathOfWatch;
    std::map<QByteArray, int> m_watchOfPath;
    std::unordered_map<uint32_t, PendingMove> m_pendingMoves;
    QList<QByteArray> m_batch;
    QList<RawRename> m_renames;
    QSet<QByteArray> m_seen;
    // Files created and not yet closed; true once written to since. A file
    // being written is reported when it is closed, not half-written.
    std::map<QByteArray, bool> m_awaitingClose;
    std::set<QByteArray> m_unwatched;
    bool m_limitReached = false;
    bool m_retryDue = false;
};

} // namespace

struct FileEventStream::Shared
{
    Shared(QByteArray watchedPath, QByteArray reportedRoot, Options options, BatchHandler onBatch,
           NoticeHandler onNotice)
        : watchedPath(std::move(watchedPath)), reportedRoot(std::move(reportedRoot)), options(std::move(options)),
          onBatch(std::move(onBatch)), onNotice(std::move(onNotice))
    {
    }
    ~Shared()
    {
        for (int fd : {inotify, wake, handOverWake}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    void run();
    // The handlers are called only while the gate is open; stop() closes it
    // (waiting for a call under way) before it returns.
    void deliver(Batch batch)
    {
        std::lock_guard lock(gate);
        if (open && onBatch)
            onBatch(std::move(batch));
    }
    void notify(Notice notice)
    {
        std::lock_guard lock(gate);
        if (open && onNotice)
            onNotice(notice);
    }

    const QByteArray watchedPath;
    const QByteArray reportedRoot;
    const Options options;
    int inotify = -1;
    int wake = -1;
    int handOverWake = -1;
    int rootWatch = -1;
    std::atomic<bool> stopping{false};

    std::mutex gate;
    bool open = true;
    BatchHandler onBatch;
    NoticeHandler onNotice;

    std::mutex readyMutex;
    std::condition_variable readyChanged;
    bool ready = false;
    bool ended = false;
    // Hand-overs asked for and made; guarded by readyMutex.
    quint64 handOversAsked = 0;
    quint64 handOversMade = 0;
    std::atomic<std::chrono::steady_clock::rep> lastActivity{0};
};

FileEventStream::FileEventStream(QString root, Options options, BatchHandler onBatch, NoticeHandler onNotice)
    : m_root(std::move(root)), m_options(std::move(options)), m_onBatch(std::move(onBatch)),
      m_onNotice(std::move(onNotice))
{
}

FileEventStream::~FileEventStream()
{
    stop();
}

bool FileEventStream::start()
{
    if (m_thread.joinable())
        return true;
    // A root that is a symbolic link (a music folder linked to another disk)
    // is resolved once: inotify watches the folder it names.
    QByteArray watchedPath = rootPath(m_root);
    if (char *resolved = ::realpath(watchedPath.constData(), nullptr)) {
        watchedPath = resolved;
        ::free(resolved);
    }
    auto shared = std::make_shared<Shared>(watchedPath, rootPath(m_root), m_options, m_onBatch, m_onNotice);
    shared->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    shared->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    shared->handOverWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared->inotify >= 0)
        shared->rootWatch = ::inotify_add_watch(shared->inotify, watchedPath.constData(), kFolderMask);
    if (shared->inotify < 0 || shared->wake < 0 || shared->handOverWake < 0 || shared->rootWatch < 0)
        return false;
    m_shared = shared;
    m_thread = std::thread([shared] {
        shared->run();
        {
            std::lock_guard lock(shared->readyMutex);
            shared->ended = true;
        }
        shared->readyChanged.notify_all();
    });
    return true;
}

void FileEventStream::stop()
{
    if (!m_thread.joinable()) {
        m_shared.reset();
        return;
    }
    const std::shared_ptr<Shared> shared = std::exchange(m_shared, nullptr);
    shared->stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(shared->wake, &one, sizeof one);
    bool ended = false;
    {
        std::unique_lock lock(shared->readyMutex);
        ended = shared->readyChanged.wait_for(lock, shared->options.stopWait, [&] { return shared->ended; });
    }
    BatchHandler onBatch;
    NoticeHandler onNotice;
    {
        std::lock_guard lock(shared->gate);
        shared->open = false;
        // Released here, on the stopping thread, not by a thread left behind.
        onBatch = std::move(shared->onBatch);
        onNotice = std::move(shared->onNotice);
    }
    if (ended) {
        m_thread.join();
    } else {
        // Held up by the file system (a share that stopped answering): it
        // ends by itself once the call returns, and closes its descriptors.
        qWarning("zelto.watcher: the folder watch did not stop in time; it is left to end by itself");
        m_thread.detach();
    }
}

bool FileEventStream::handOverNow(std::chrono::milliseconds timeout)
{
    const std::shared_ptr<Shared> shared = m_shared;
    if (!m_thread.joinable() || !shared)
        return false;
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(shared->readyMutex);
    // The first walk hands nothing over until it ends: a slow share could hold it up for minutes.
    if (!shared->readyChanged.wait_for(lock, std::min(timeout, shared->options.stopWait),
                                       [&] { return shared->ready || shared->ended; })
        || shared->ended)
        return false;
    const quint64 ticket = ++shared->handOversAsked;
    const uint64_t one = 1;
    if (::write(shared->handOverWake, &one, sizeof one) != sizeof one)
        return false;
    return shared->readyChanged.wait_until(lock, deadline,
                                           [&] { return shared->handOversMade >= ticket || shared->ended; })
        && shared->handOversMade >= ticket;
}

bool FileEventStream::firstWalkDone() const
{
    const std::shared_ptr<Shared> shared = m_shared;
    if (!shared)
        return true;
    std::lock_guard lock(shared->readyMutex);
    return shared->ready || shared->ended;
}

bool FileEventStream::waitUntilWatching(std::chrono::milliseconds timeout)
{
    const std::shared_ptr<Shared> shared = m_shared;
    if (!shared)
        return false;
    std::unique_lock lock(shared->readyMutex);
    return shared->readyChanged.wait_for(lock, timeout, [&] { return shared->ready; });
}

std::chrono::steady_clock::time_point FileEventStream::lastActivity() const
{
    if (!m_shared)
        return {};
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_shared->lastActivity.load()));
}

void FileEventStream::Shared::run()
{
    ::pthread_setname_np(::pthread_self(), "zelto.watcher");
    const NoticeHandler toldNotice = [this](Notice notice) { notify(notice); };
    Watcher watcher(inotify, watchedPath, reportedRoot, rootWatch, options, toldNotice, stopping);
    watcher.addTree(watchedPath, false);
    if (stopping)
        return;
    {
        std::lock_guard lock(readyMutex);
        ready = true;
    }
    readyChanged.notify_all();

    bool rootPresent = true;
    // When the batch being gathered is handed over; none while nothing is gathered.
    Clock::time_point deadline{};
    bool gathering = false;
    bool graced = false;
    Clock::time_point nextRetry = Clock::now() + options.watchRetry;
    while (true) {
        int timeout = -1;
        const auto until = [&](Clock::time_point when) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
            const int ms = int(std::clamp<long long>(left, 0, INT_MAX));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        };
        if (gathering)
            until(deadline);
        if (rootPresent && watcher.hasUnwatched())
            until(nextRetry);
        pollfd fds[3] = {{wake, POLLIN, 0}, {handOverWake, POLLIN, 0}, {inotify, POLLIN, 0}};
        const int polled = ::poll(fds, rootPresent ? 3 : 2, timeout);
        if (polled < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
            return;
        quint64 handOverAsked = 0;
        const auto handedOver = [&] {
            {
                std::lock_guard lock(readyMutex);
                handOversMade = handOverAsked;
            }
            readyChanged.notify_all();
        };
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = ::read(handOverWake, &count, sizeof count);
            std::lock_guard lock(readyMutex);
            handOverAsked = handOversAsked;
            // What the kernel queued so far is read below whether or not it polled ready.
            fds[2].revents |= POLLIN;
        }
        if (polled > 0 && (fds[2].revents & POLLIN))
            lastActivity = std::chrono::steady_clock::now().time_since_epoch().count();
        if (rootPresent && (fds[2].revents & POLLIN)) {
            if (!watcher.readEvents()) {
                // Whatever was gathered may describe a tree that is going
                // away with its root: dropped, so nothing leaves the library.
                rootPresent = false;
                watcher.dropAll();
                gathering = false;
                notify(Notice::rootGone);
                if (handOverAsked != 0)
                    handedOver();
                continue;
            }
        }
        if (rootPresent && (watcher.retryDue() || (watcher.hasUnwatched() && Clock::now() >= nextRetry))) {
            watcher.retryUnwatched();
            nextRetry = Clock::now() + options.watchRetry;
        }
        if (rootPresent && !gathering && watcher.hasBatch()) {
            deadline = Clock::now() + options.latency;
            gathering = true;
            graced = false;
        }
        if (handOverAsked != 0) {
            if (rootPresent && watcher.hasBatch()) {
                gathering = false;
                FileEventStream::Batch batch = watcher.takeBatch();
                if (!batch.isEmpty())
                    deliver(std::move(batch));
            }
            handedOver();
            continue;
        }
        if (gathering && Clock::now() >= deadline) {
            if (watcher.hasUnpairedMoves() && !graced) {
                deadline = Clock::now() + kRenameGrace;
                graced = true;
                continue;
            }
            gathering = false;
            FileEventStream::Batch batch = watcher.takeBatch();
            if (!batch.isEmpty())
                deliver(std::move(batch));
        }
    }
}

} // namespace zelto
