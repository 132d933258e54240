#include "files/FolderScanner.h"

#include "Clock.h"
#include "records/AudioFormat.h"
#include "records/LibraryLog.h"
#include "platform/FileError.h"
#include "platform/StaleTemporaries.h"
#include "tags/TagReader.h"

#include <QFile>
#include <QSet>
#include <QFileInfo>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace zelto::FolderScanner {

namespace {

struct Entry
{
    QByteArray name;
    unsigned char type = DT_UNKNOWN;
};

struct Frame
{
    QByteArray path;
    std::vector<Entry> entries;
    size_t next = 0;
};

// The visible entries of a folder, sorted; none when it cannot be opened.
// Our stale working copies among the hidden ones are removed on the way.
std::optional<std::vector<Entry>> listFolder(const QByteArray &path, int *error = nullptr, bool *empty = nullptr)
{
    DIR *dir = ::opendir(path.constData());
    if (!dir) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    std::vector<Entry> entries;
    bool any = false;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.') {
            if (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))
                continue;
            any = true;
            StaleTemporaries::removeIfStale(::dirfd(dir), QByteArray(name));
            continue;
        }
        any = true;
        entries.push_back({QByteArray(name), entry->d_type});
    }
    ::closedir(dir);
    if (empty)
        *empty = !any;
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
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("com.zelto.scan.readers"));
        p->setMaxThreadCount(defaultReaderThreads());
        return p;
    }();
    return pool;
}

// The track of a file without its date, which the caller hands out, and
// with the id the file carries (null when none). No picture bytes: at
// 100,000 tracks they alone could exhaust memory; the artwork cache reads a
// picture when it is shown.
std::optional<Track> readTrack(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    std::optional<QUuid> carried;
    const auto metadata = TagReader::read(url, TagReader::Picture::skip, &carried);
    if (!metadata)
        return std::nullopt;
    Track track = Track::fromMetadata(*metadata, carried.value_or(QUuid()), url, 0);
    if (track.title.isEmpty())
        track.title = QFileInfo(path).completeBaseName();
    return track;
}

// Tag reads start while the walk is still going: the walk pushes paths, the
// readers take them in order and fill the slot of the same index.
class ReadPipeline
{
public:
    explicit ReadPipeline(RunControl *control) : m_control(control) { }

    void push(QString path)
    {
        {
            std::lock_guard lock(m_mutex);
            m_paths.push_back(std::move(path));
            m_results.emplace_back();
            if (m_control)
                m_control->total = qint64(m_paths.size());
        }
        m_ready.notify_one();
    }

    // No more paths; `cancel` also drops the ones not yet taken.
    void finish(bool cancel = false)
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_cancelled = cancel;
        }
        m_ready.notify_all();
    }

    void work()
    {
        while (true) {
            const QString *path = nullptr;
            std::optional<Track> *slot = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_cancelled || m_next < m_paths.size() || m_done; });
                if (m_cancelled || m_next == m_paths.size() || (m_control && m_control->isCancelled()))
                    return;
                // deque elements stay put while more are pushed.
                path = &m_paths[m_next];
                slot = &m_results[m_next];
                ++m_next;
            }
            *slot = readTrack(*path);
            if (m_control)
                ++m_control->done;
        }
    }

    // After every reader has returned.
    [[nodiscard]] std::deque<std::optional<Track>> &results() { return m_results; }
    [[nodiscard]] const std::deque<QString> &paths() const { return m_paths; }
    // The files a reader took (and read) before a cancel; the rest were never read.
    [[nodiscard]] size_t readCount() const { return m_next; }

private:
    RunControl *m_control;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<QString> m_paths;
    std::deque<std::optional<Track>> m_results;
    size_t m_next = 0;
    bool m_done = false;
    bool m_cancelled = false;
};

bool hasAudioExtension(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0 || name.size() - dot > 5)
        return false;
    return supportedAudioExtensions().contains(QString::fromLatin1(name.mid(dot + 1).toLower()));
}

void checkFolder(const QString &folder)
{
    if (folder.isEmpty())
        throw ScanError(ScanError::Kind::folderNotFound, folder, ENOENT);
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        const int error = errno;
        throw ScanError(error == ENOENT ? ScanError::Kind::folderNotFound : ScanError::Kind::folderUnreadable, folder,
                        error);
    }
    if (!S_ISDIR(info.st_mode))
        throw ScanError(ScanError::Kind::notAFolder, folder, ENOTDIR);
}

// A name a QString path cannot carry: it does not survive decoding.
bool isUndecodable(const QByteArray &name)
{
    return QFile::encodeName(QFile::decodeName(name)) != name;
}

template<typename Visit>
void walk(const QString &folder, Visit visit, ScanReport *report)
{
    checkFolder(folder);
    const QByteArray root = QFile::encodeName(folder);
    int error = 0;
    bool rootEmpty = false;
    auto top = listFolder(root, &error, &rootEmpty);
    if (!top)
        throw ScanError(ScanError::Kind::folderUnreadable, folder, error);
    if (report)
        report->rootEmpty = rootEmpty;
    QByteArray lastUndecodableFolder;
    const auto skipUndecodable = [&](const QByteArray &parent, const QByteArray &name) {
        if (!isUndecodable(name))
            return false;
        if (report)
            ++report->undecodableNames;
        if (parent != lastUndecodableFolder) {
            lastUndecodableFolder = parent;
            qCWarning(lcLibrary) << "skipped names that are not valid UTF-8 in" << QFile::decodeName(parent);
        }
        return true;
    };

    std::vector<Frame> stack;
    stack.push_back({root.endsWith('/') && root.size() > 1 ? root.chopped(1) : root, std::move(*top)});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry &entry = frame.entries[frame.next++];
        unsigned char type = entry.type;
        if (type == DT_REG && !hasAudioExtension(entry.name))
            continue;
        const QByteArray path = frame.path + '/' + entry.name;
        if (type == DT_UNKNOWN) {
            struct stat entryInfo {};
            if (::lstat(path.constData(), &entryInfo) != 0) {
                if (errno == ENOENT)
                    continue;  // gone since the listing
                throw FileError(FileError::Kind::readFailed, QFile::decodeName(path), errno);
            }
            type = typeOfMode(entryInfo.st_mode);
            if (type == DT_REG && !hasAudioExtension(entry.name))
                continue;
        }
        if ((type == DT_DIR || type == DT_REG) && skipUndecodable(frame.path, entry.name))
            continue;
        if (type == DT_DIR) {
            int listError = 0;
            if (auto entries = listFolder(path, &listError)) {
                stack.push_back({path, std::move(*entries)});  // invalidates `frame` and `entry`
            } else if (listError != ENOENT && listError != ENOTDIR) {
                qCWarning(lcLibrary) << "folder could not be read:" << QFile::decodeName(path)
                                     << qt_error_string(listError);
                if (report)
                    report->unreadableFolders.append(QFile::decodeName(path));
            }
            continue;
        }
        if (type == DT_REG)
            visit(QFile::decodeName(path));
    }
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
    return QStringLiteral("The folder “%1” could not be read.").arg(m_path);
}

int defaultReaderThreads()
{
    return std::max(1, QThread::idealThreadCount());
}

QStringList audioFilePaths(const QString &folder, ScanReport *report)
{
    QStringList paths;
    walk(folder, [&paths](QString path) { paths.append(std::move(path)); }, report);
    return paths;
}

std::optional<Track> trackForFile(const QUrl &file, std::optional<QUuid> *libraryID)
{
    auto track = readTrack(file.toLocalFile());
    if (libraryID)
        *libraryID = track && !track->id.isNull() ? std::optional(track->id) : std::nullopt;
    if (track) {
        if (track->id.isNull())
            track->id = newUuid();
        track->dateAdded = currentDate();
    }
    return track;
}

QList<Track> scan(const QUrl &folder, int readerThreads, ScanReport *report, RunControl *control, Ids ids)
{
    if (!folder.isLocalFile())
        throw ScanError(ScanError::Kind::folderNotFound, folder.toString(), ENOENT);
    const QString root = folder.toLocalFile();
    checkFolder(root);

    // Helpers only where a pool thread is free; the calling thread reads
    // too once the walk is done, so the scan moves on even when the pool is busy.
    ReadPipeline pipeline(control);
    // Held by the helpers too: a release can still be inside the semaphore
    // when the acquire below has returned and this frame is gone.
    const auto finished = std::make_shared<QSemaphore>();
    int started = 0;
    for (int i = 1; i < readerThreads; ++i) {
        if (!readerPool()->tryStart([&pipeline, finished] {
                pipeline.work();
                finished->release();
            }))
            break;
        ++started;
    }
    try {
        walk(root, [&pipeline](QString path) { pipeline.push(std::move(path)); }, report);
    } catch (...) {
        pipeline.finish(true);
        finished->acquire(started);
        throw;
    }
    pipeline.finish();
    pipeline.work();
    finished->acquire(started);

    // Identities and dates in walk order, whatever thread read the file. A
    // file keeps the id it carries; of copies carrying one id, the first.
    QList<Track> tracks;
    QSet<QUuid> carried;
    tracks.reserve(qsizetype(pipeline.results().size()));
    for (size_t i = 0; i < pipeline.results().size(); ++i) {
        std::optional<Track> &track = pipeline.results()[i];
        if (!track) {
            if (report && i < pipeline.readCount())
                report->unreadableFiles.append(pipeline.paths()[i]);
            continue;
        }
        if (track->id.isNull() || (ids == Ids::distinct && carried.contains(track->id)))
            track->id = newUuid();
        else
            carried.insert(track->id);
        track->dateAdded = currentDate();
        tracks.append(std::move(*track));
    }
    return tracks;
}

} // namespace zelto::FolderScanner
