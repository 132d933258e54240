/*
 * Finds the audio files under a folder and turns them into tracks. audioFilePaths walks the tree
 * depth-first with an explicit stack of frames, each a sorted listing plus a cursor, and keeps
 * regular files that isSupportedAudioPath accepts. readAll then reads tags for those paths on a
 * shared pool together with the calling thread. scan chains these steps and calls buildTrack in
 * path order, leaving out files whose tags could not be read. Problems with the root folder throw
 * ScanError, while subfolders that cannot be opened are skipped.
 */
#include "library/FolderScanner.h"

#include "Clock.h"
#include "library/AudioFormat.h"
#include "library/TagReader.h"
#include "platform/FileError.h"

#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace zelto::FolderScanner {

namespace {

struct Entry
{
    QByteArray name;
    // Taken from readdir's d_type; DT_UNKNOWN where the filesystem does not fill it in, which
    // audioFilePaths resolves with lstat.
    unsigned char type = DT_UNKNOWN;
};

struct Frame
{
    QByteArray path;
    std::vector<Entry> entries;
    // Index of the next entry to visit; the frame is finished when it equals entries.size().
    size_t next = 0;
};

// The visible entries of a folder, sorted; none when it cannot be opened.
std::optional<std::vector<Entry>> listFolder(const QByteArray &path, int *error = nullptr)
{
    DIR *dir = ::opendir(path.constData());
    if (!dir) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    std::vector<Entry> entries;
    while (const dirent *entry = ::readdir(dir)) {
        // Skips ".", ".." and every other name that begins with a dot.
        if (entry->d_name[0] == '.')
            continue;
        entries.push_back({QByteArray(entry->d_name), entry->d_type});
    }
    ::closedir(dir);
    // Byte-wise order, so "B" sorts before "a", and the paths come out in a stable order.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return entries;
}

unsigned char typeOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return DT_REG;
    if (S_ISDIR(mode))
        return DT_DIR;
    return DT_LNK;  // anything else is skipped like a link
}

QThreadPool *readerPool()
{
    // Built once on first use and never deleted; its thread limit stays at defaultReaderThreads,
    // whatever a caller passes as threads.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("com.zelto.scan.readers"));
        p->setMaxThreadCount(defaultReaderThreads());
        return p;
    }();
    return pool;
}

std::vector<std::optional<TrackMetadata>> readAll(const QStringList &paths, int threads)
{
    std::vector<std::optional<TrackMetadata>> results(size_t(paths.size()));
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        // Each thread claims the next index atomically, so each path is read exactly once and
        // every slot of results is written by a single thread.
        for (qsizetype i = next++; i < paths.size(); i = next++)
            results[size_t(i)] = TagReader::read(QUrl::fromLocalFile(paths[i]));
    };
    // Helpers only where a pool thread is free; the calling thread always
    // works too, so the scan moves on even when the pool is busy.
    QSemaphore finished;
    int started = 0;
    // One thread fewer than wanted, because the caller works too: 4 threads and 10 paths give 3
    // helpers; 1 path gives 0; no paths gives -1, so no helper starts.
    const int helpers = int(std::min<qsizetype>(threads, paths.size())) - 1;
    for (int i = 0; i < helpers; ++i) {
        if (!readerPool()->tryStart([&] {
                work();
                finished.release();
            }))
            break;
        ++started;
    }
    work();
    // Waits for exactly the started helpers; they use locals by reference, so the function must
    // not return sooner.
    finished.acquire(started);
    return results;
}

Track buildTrack(const TrackMetadata &metadata, const QString &path)
{
    Track track = Track::fromMetadata(metadata, newUuid(), QUrl::fromLocalFile(path), currentDate());
    // Falls back to the file name without its last suffix: "Song.live.mp3" gives "Song.live".
    if (track.title.isEmpty())
        track.title = QFileInfo(path).completeBaseName();
    return track;
}

} // namespace

QString ScanError::message() const
{
    switch (m_kind) {
    case Kind::folderNotFound:
        return QStringLiteral("The folder “%1” could not be found. If it is on a drive that is not connected, "
                              "connect it and try again.")
            .arg(m_path);
    case Kind::notAFolder:
        return QStringLiteral("“%1” is not a folder.").arg(m_path);
    case Kind::folderUnreadable:
        return QStringLiteral("The folder “%1” could not be read.").arg(m_path);
    }
    // Reached only when m_kind is none of the cases above.
    return genericErrorMessage(QStringLiteral("Zelto.FolderScanner.ScanError"), int(m_kind));
}

int defaultReaderThreads()
{
    return std::max(1, QThread::idealThreadCount());
}

QStringList audioFilePaths(const QString &folder)
{
    if (folder.isEmpty())
        throw ScanError(ScanError::Kind::folderNotFound, folder, ENOENT);
    const QByteArray root = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(root.constData(), &info) != 0) {
        const int error = errno;
        // ENOENT means the folder is not found; any other errno, such as EACCES, means it is
        // unreadable.
        throw ScanError(error == ENOENT ? ScanError::Kind::folderNotFound : ScanError::Kind::folderUnreadable, folder,
                        error);
    }
    if (!S_ISDIR(info.st_mode))
        throw ScanError(ScanError::Kind::notAFolder, folder, ENOTDIR);
    int error = 0;
    auto top = listFolder(root, &error);
    if (!top)
        throw ScanError(ScanError::Kind::folderUnreadable, folder, error);

    QStringList paths;
    std::vector<Frame> stack;
    // Drops one trailing slash so joined paths are not doubled: "/music/" becomes "/music", while
    // "/" alone is kept.
    stack.push_back({root.endsWith('/') && root.size() > 1 ? root.chopped(1) : root, std::move(*top)});
    while (!stack.empty()) {
        // A reference into the stack; pushing a new frame invalidates it, which is why each push
        // is followed directly by continue.
        Frame &frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry &entry = frame.entries[frame.next++];
        const QByteArray path = frame.path + '/' + entry.name;
        unsigned char type = entry.type;
        if (type == DT_UNKNOWN) {
            struct stat entryInfo {};
            if (::lstat(path.constData(), &entryInfo) != 0) {
                if (errno == ENOENT)
                    continue;  // gone since the listing
                throw FileError(FileError::Kind::readFailed, QFile::decodeName(path), errno);
            }
            type = typeOfMode(entryInfo.st_mode);
        }
        if (type == DT_DIR) {
            // A subfolder that cannot be opened is skipped, unlike the root, which throws.
            if (auto entries = listFolder(path))
                stack.push_back({path, std::move(*entries)});  // invalidates `frame`
            continue;
        }
        // Links, devices and sockets are skipped, so symbolic links are never followed.
        if (type != DT_REG)
            continue;
        const QString decoded = QFile::decodeName(path);
        if (isSupportedAudioPath(decoded))
            paths.append(decoded);
    }
    return paths;
}

std::optional<Track> trackForFile(const QUrl &file)
{
    const auto metadata = TagReader::read(file);
    if (!metadata)
        return std::nullopt;
    return buildTrack(*metadata, file.toLocalFile());
}

QList<Track> scan(const QUrl &folder, int readerThreads)
{
    if (!folder.isLocalFile())
        throw ScanError(ScanError::Kind::folderNotFound, folder.toString(), ENOENT);
    const QStringList paths = audioFilePaths(folder.toLocalFile());
    // A thread count below 1 is treated as 1.
    const auto metadata = readAll(paths, std::max(1, readerThreads));
    QList<Track> tracks;
    tracks.reserve(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // Files with no readable tags are left out; the rest keep the order of paths.
        if (metadata[size_t(i)])
            tracks.append(buildTrack(*metadata[size_t(i)], paths[i]));
    }
    return tracks;
}

} // namespace zelto::FolderScanner
