#include "platform/FileEventStream.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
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

constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE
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
// gathered and the first halves of renames waiting for their second.
class Watcher
{
public:
    Watcher(int fd, QByteArray root, int rootWatch, const FileEventStream::Options &options,
            const FileEventStream::NoticeHandler &onNotice)
        : m_fd(fd), m_root(std::move(root)), m_rootWatch(rootWatch), m_options(options), m_onNotice(onNotice)
    {
        remember(rootWatch, m_root);
    }

    // Watches every visible folder below `folder`; with `report`, the files
    // found are added to the batch (a folder made or moved in may already
    // hold files that arrived before its watch existed).
    void addTree(const QByteArray &folder, bool report)
    {
        std::vector<QByteArray> stack{folder};
        while (!stack.empty()) {
            const QByteArray path = std::move(stack.back());
            stack.pop_back();
            if (path != m_root && !addWatch(path))
                continue;
            DIR *dir = ::opendir(path.constData());
            if (!dir)
                continue;
            std::vector<std::pair<QByteArray, bool>> entries;
            while (const dirent *entry = ::readdir(dir)) {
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

    [[nodiscard]] bool hasBatch() const { return !m_batch.isEmpty() || !m_pendingMoves.empty(); }
    [[nodiscard]] bool hasUnpairedMoves() const { return !m_pendingMoves.empty(); }

    // Renames whose second half never came moved something out of the root.
    QStringList takeBatch()
    {
        for (const auto &[cookie, move] : m_pendingMoves) {
            if (move.isFolder)
                forgetTree(move.path, true);
        }
        m_pendingMoves.clear();
        m_seen.clear();
        return std::exchange(m_batch, {});
    }

    void dropAll()
    {
        for (const auto &[wd, path] : m_pathOfWatch)
            ::inotify_rm_watch(m_fd, wd);
        m_pathOfWatch.clear();
        m_watchOfPath.clear();
        m_batch.clear();
        m_seen.clear();
        m_pendingMoves.clear();
    }

private:
    struct PendingMove
    {
        QByteArray path;
        bool isFolder = false;
    };

    bool addWatch(const QByteArray &path)
    {
        if (m_limitReached)
            return false;
        int wd = -1;
        if (m_options.watchLimit >= 0 && int(m_pathOfWatch.size()) >= m_options.watchLimit && !m_watchOfPath.count(path)) {
            errno = ENOSPC;
        } else {
            wd = ::inotify_add_watch(m_fd, path.constData(), kFolderMask);
        }
        if (wd < 0) {
            if (errno == ENOSPC) {
                // The watches made so far stay; the rest of the tree is unwatched.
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
    }

    void renameTree(const QByteArray &from, const QByteArray &to)
    {
        std::vector<std::pair<QByteArray, int>> moved;
        for (auto it = m_watchOfPath.lower_bound(from); it != m_watchOfPath.end() && it->first.startsWith(from);) {
            if (!isBelowOrAt(it->first, from)) {
                ++it;
                continue;
            }
            moved.emplace_back(to + it->first.mid(from.size()), it->second);
            it = m_watchOfPath.erase(it);
        }
        for (const auto &[path, wd] : moved) {
            m_watchOfPath[path] = wd;
            m_pathOfWatch[wd] = path;
        }
    }

    void add(const QByteArray &path)
    {
        if (m_seen.contains(path))
            return;
        m_seen.insert(path);
        m_batch.append(QFile::decodeName(path));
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
            if (!isFolder)
                add(path);
        } else if (event.mask & IN_MOVED_TO) {
            std::optional<PendingMove> from;
            if (auto it = m_pendingMoves.find(event.cookie); it != m_pendingMoves.end()) {
                from = std::move(it->second);
                m_pendingMoves.erase(it);
            }
            if (!isFolder) {
                add(path);
            } else if (from && from->isFolder) {
                renameTree(from->path, path);
            } else {
                addTree(path, true);
            }
        } else if (event.mask & IN_CREATE) {
            // A file linked into place whole (written unnamed, then linkat(),
            // as Qt's file copy does, or a hard link) gets no close event.
            // One still being written is reported again when it is closed.
            struct stat info {};
            if (isFolder)
                addTree(path, true);
            else if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode))
                add(path);
        } else if (event.mask & (IN_CLOSE_WRITE | IN_DELETE)) {
            if (!isFolder)
                add(path);
        }
        return true;
    }

    int m_fd;
    QByteArray m_root;
    int m_rootWatch;
    const FileEventStream::Options &m_options;
    const FileEventStream::NoticeHandler &m_onNotice;
    std::unordered_map<int, QByteArray> m_pathOfWatch;
    std::map<QByteArray, int> m_watchOfPath;
    std::unordered_map<uint32_t, PendingMove> m_pendingMoves;
    QStringList m_batch;
    QSet<QByteArray> m_seen;
    bool m_limitReached = false;
};

} // namespace

FileEventStream::FileEventStream(QString root, Options options, BatchHandler onBatch, NoticeHandler onNotice)
    : m_root(std::move(root)), m_options(options), m_onBatch(std::move(onBatch)), m_onNotice(std::move(onNotice))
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
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_inotify >= 0)
        m_rootWatch = ::inotify_add_watch(m_inotify, rootPath(m_root).constData(), kFolderMask);
    if (m_inotify < 0 || m_wake < 0 || m_rootWatch < 0) {
        stop();
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void FileEventStream::stop()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_wake >= 0)
        ::close(m_wake);
    m_inotify = m_wake = m_rootWatch = -1;
}

bool FileEventStream::waitUntilWatching(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_readyMutex);
    return m_readyChanged.wait_for(lock, timeout, [this] { return m_ready; });
}

void FileEventStream::run()
{
    ::pthread_setname_np(::pthread_self(), "zelto.watcher");
    Watcher watcher(m_inotify, rootPath(m_root), m_rootWatch, m_options, m_onNotice);
    watcher.addTree(rootPath(m_root), false);
    {
        std::lock_guard lock(m_readyMutex);
        m_ready = true;
    }
    m_readyChanged.notify_all();

    bool rootPresent = true;
    std::optional<Clock::time_point> deadline;
    bool graced = false;
    while (true) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeout = int(std::clamp<long long>(left, 0, INT_MAX));
        }
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}};
        const int ready = ::poll(fds, rootPresent ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
            return;
        if (rootPresent && (fds[1].revents & POLLIN)) {
            if (!watcher.readEvents()) {
                // Whatever was gathered may describe a tree that is going
                // away with its root: dropped, so nothing leaves the library.
                rootPresent = false;
                watcher.dropAll();
                deadline.reset();
                if (m_onNotice)
                    m_onNotice(Notice::rootGone);
                continue;
            }
            if (!deadline && watcher.hasBatch()) {
                deadline = Clock::now() + m_options.latency;
                graced = false;
            }
        }
        if (deadline && Clock::now() >= *deadline) {
            if (watcher.hasUnpairedMoves() && !graced) {
                deadline = Clock::now() + kRenameGrace;
                graced = true;
                continue;
            }
            deadline.reset();
            QStringList batch = watcher.takeBatch();
            if (!batch.isEmpty() && m_onBatch)
                m_onBatch(std::move(batch));
        }
    }
}

} // namespace zelto
