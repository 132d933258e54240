#include "sync/DeviceFiles.h"

#include "Clock.h"
#include "platform/FileBytes.h"
#include "platform/FileError.h"
#include "platform/StaleTemporaries.h"
#include "sync/DeviceFilesTesting.h"
#include "sync/SyncLog.h"

#include <QCryptographicHash>

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace zelto::DeviceFiles {

std::function<void(int folderFd, const QByteArray &partName)> DeviceFilesTesting::afterWrite;
std::function<void(const char *step)> DeviceFilesTesting::beforeStep;
bool DeviceFilesTesting::proveWrites = true;

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

QString realPathOf(const QString &path)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return {};
    return QFile::decodeName(buffer);
}

QByteArray swappedCase(const QByteArray &name)
{
    QByteArray swapped = name;
    for (char &c : swapped) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return swapped;
}

} // namespace

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

int Fd::close()
{
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0 ? 0 : errno;
}

namespace {

QMutex &writingLock()
{
    static QMutex lock;
    return lock;
}

QSet<QByteArray> &writingNames()
{
    static QSet<QByteArray> names;
    return names;
}

} // namespace

bool isBeingWritten(const QByteArray &partName)
{
    const QMutexLocker locker(&writingLock());
    return writingNames().contains(partName);
}

bool removeLeftWorkingCopy(int folderFd, const QByteArray &name)
{
    struct stat info {};
    if (!StaleTemporaries::isDeviceCopyName(name) || name.contains('/') || isBeingWritten(name)
        || ::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (::unlinkat(folderFd, name.constData(), 0) != 0)
        return false;
    qCInfo(lcSync) << "removed a working copy an interrupted write left:" << QFile::decodeName(name);
    return true;
}

PartFile::PartFile(int folderFd, QByteArray name) : m_folderFd(folderFd), m_name(std::move(name))
{
    m_partName = QStringLiteral(".zelto-copy-%1.part").arg(newUuid().toString(QUuid::Id128).left(12)).toLatin1();
    const QMutexLocker locker(&writingLock());
    writingNames().insert(m_partName);
}

PartFile::~PartFile()
{
    if (m_created && !m_committed)
        ::unlinkat(m_folderFd, m_partName.constData(), 0);
    const QMutexLocker locker(&writingLock());
    writingNames().remove(m_partName);
}

Fd PartFile::create()
{
    // No listing of the folder here: on a FUSE volume one per file costs
    // more than the write. What an interrupted sync left is found by the
    // diff's scan and removed by the next sync.
    DeviceFilesTesting::step("create");
    Fd fd(::openat(m_folderFd, m_partName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        throw FileError(FileError::Kind::writeFailed, QFile::decodeName(m_name), errno);
    m_created = true;
    // A replaced file keeps its mode (a file system without modes ignores this).
    struct stat existing {};
    if (::fstatat(m_folderFd, m_name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd.get(), existing.st_mode & 07777);
    return fd;
}

void PartFile::commit()
{
    DeviceFilesTesting::step("rename");
    if (::renameat(m_folderFd, m_partName.constData(), m_folderFd, m_name.constData()) != 0)
        throw FileError(FileError::Kind::moveFailed, QFile::decodeName(m_name), errno);
    m_committed = true;
}

QString ContentMismatch::message() const
{
    return QStringLiteral("The file read back from the device didn’t match what was written.");
}

namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;
// Damage from a device or its driver, not an attacker, is what is looked
// for: the fastest hash Qt has (about twice SHA-1's speed here) will do.
constexpr auto kContentHash = QCryptographicHash::Md4;
constexpr qsizetype kKeptBytes = qsizetype(64) << 20;

// Reads `fd` to its end into `hash`; the length read, or -1 with errno set.
qint64 hashToEnd(int fd, QCryptographicHash &hash, char *buffer)
{
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, kCopyBuffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            return total;
        hash.addData(QByteArrayView(buffer, got));
        total += got;
    }
}

} // namespace

struct ProvedWrite::State
{
    State(int folderFd, const QByteArray &name) : folder(::dup(folderFd)), part(folder.get(), name), name(name) { }

    Fd folder;   // before the part file, which needs it open to the end
    PartFile part;
    QByteArray name;
    QString to;
    Fd out;
    QCryptographicHash written{kContentHash};
    // What was written, kept to compare the read-back with byte for byte:
    // cheaper than hashing both. A larger file is known by its hash.
    QByteArray kept;
    bool inMemory = true;
};

namespace {

// Memory fresh from the system costs a page fault per page on its first
// touch, more than the copy itself on a virtual machine: the buffers are
// used again.
char *scratch()
{
    thread_local const std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    return buffer.get();
}

// Shared by the threads of a sync: a file's bytes are kept by the thread
// that writes it and given back by the one that proves it.
struct SpareKept
{
    QMutex lock;
    std::vector<QByteArray> buffers;
    qint64 bytes = 0;
};

SpareKept &spareKept()
{
    static SpareKept spare;
    return spare;
}

QByteArray takeKept()
{
    SpareKept &spare = spareKept();
    const QMutexLocker locker(&spare.lock);
    if (spare.buffers.empty())
        return {};
    QByteArray kept = std::move(spare.buffers.back());
    spare.buffers.pop_back();
    spare.bytes -= kept.capacity();
    return kept;
}

void giveBack(QByteArray &kept)
{
    SpareKept &spare = spareKept();
    {
        const QMutexLocker locker(&spare.lock);
        // About as much as the groups in hand keep at once.
        if (spare.bytes + kept.capacity() <= kKeptBytes + qint64(kCopyBuffer) * 8) {
            spare.bytes += kept.capacity();
            kept.resize(0);
            spare.buffers.push_back(std::move(kept));
        }
    }
    kept = QByteArray();
}

} // namespace

void releaseSpareMemory()
{
    std::vector<QByteArray> buffers;
    SpareKept &spare = spareKept();
    const QMutexLocker locker(&spare.lock);
    buffers.swap(spare.buffers);
    spare.bytes = 0;
}

ProvedWrite::ProvedWrite(int in, const QString &shownFrom, int folderFd, const QByteArray &name,
                         const struct timespec *times, qint64 expected)
    : m_state(std::make_unique<State>(folderFd, name))
{
    State &s = *m_state;
    s.to = QFile::decodeName(name);
    if (s.folder.get() < 0)
        throw FileError(FileError::Kind::writeFailed, s.to, errno);
    char *const buffer = scratch();
    s.out = s.part.create();
    if (DeviceFilesTesting::proveWrites) {
        s.kept = takeKept();
        // Room for the whole file and the read that finds its end.
        if (expected >= 0 && expected < kKeptBytes)
            s.kept.reserve(qsizetype(expected) + 1);
    }
    for (;;) {
        // Read straight into what is kept while it is kept: one copy fewer.
        const bool keeping = DeviceFilesTesting::proveWrites && s.inMemory;
        if (keeping && s.kept.capacity() == s.kept.size())
            s.kept.reserve(std::max(s.kept.capacity() * 2, s.kept.size() + qsizetype(kCopyBuffer)));
        const qsizetype at = s.kept.size();
        const std::size_t room =
            keeping ? std::min<std::size_t>(kCopyBuffer, std::size_t(s.kept.capacity() - at)) : kCopyBuffer;
        if (keeping)
            s.kept.resize(at + qsizetype(room));
        char *const into = keeping ? s.kept.data() + at : buffer;
        const ssize_t got = ::read(in, into, room);
        if (keeping)
            s.kept.resize(at + std::max<qsizetype>(got, 0));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileError(FileError::Kind::readFailed, shownFrom, errno);
        if (got == 0)
            break;
        if (!writeAll(s.out.get(), into, std::size_t(got)))
            throw FileError(FileError::Kind::writeFailed, s.to, errno);
        if (keeping && s.kept.size() > kKeptBytes) {
            s.written.addData(s.kept);
            giveBack(s.kept);
            s.inMemory = false;
        } else if (DeviceFilesTesting::proveWrites && !s.inMemory) {
            s.written.addData(QByteArrayView(buffer, got));
        }
        m_copied += got;
    }
    if (times)
        ::futimens(s.out.get(), times);
    struct stat info {};
    if (::fstat(s.out.get(), &info) != 0)
        throw FileError(FileError::Kind::writeFailed, s.to, errno);
    if (info.st_size != m_copied)
        throw FileError(FileError::Kind::writeFailed, s.to, EIO);
}

ProvedWrite::~ProvedWrite() = default;

qint64 ProvedWrite::keptBytes() const
{
    return m_state->kept.size();
}

int ProvedWrite::folder() const
{
    return m_state->folder.get();
}

void ProvedWrite::settle()
{
    DeviceFilesTesting::step("settle");
    if (::fsync(m_state->out.get()) != 0)
        throw FileError(FileError::Kind::writeFailed, m_state->to, errno);
}

void ProvedWrite::commit()
{
    State &s = *m_state;
    if (!DeviceFilesTesting::proveWrites) {
        if (const int error = s.out.close())
            throw FileError(FileError::Kind::writeFailed, s.to, error);
        s.part.commit();
        return;
    }
    if (DeviceFilesTesting::afterWrite)
        DeviceFilesTesting::afterWrite(s.folder.get(), s.part.partName());
    DeviceFilesTesting::step("read back");

    // Synced pages are clean; dropping them makes the read below come from
    // the device. Read through the descriptor written with: on a FUSE
    // volume a reopen is two more round trips to its driver per file.
    ::posix_fadvise(s.out.get(), 0, 0, POSIX_FADV_DONTNEED);
    if (::lseek(s.out.get(), 0, SEEK_SET) != 0)
        throw FileError(FileError::Kind::writeFailed, s.to, errno);
    char *const buffer = scratch();
    bool same = true;
    qint64 length = 0;
    if (s.inMemory) {
        for (;;) {
            const ssize_t got = ::read(s.out.get(), buffer, kCopyBuffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw FileError(FileError::Kind::writeFailed, s.to, errno);
            if (got == 0)
                break;
            if (length + got > s.kept.size()
                || std::memcmp(buffer, s.kept.constData() + length, std::size_t(got)) != 0) {
                same = false;
                break;
            }
            length += got;
        }
    } else {
        QCryptographicHash readBack(kContentHash);
        length = hashToEnd(s.out.get(), readBack, buffer);
        if (length < 0)
            throw FileError(FileError::Kind::writeFailed, s.to, errno);
        same = readBack.result() == s.written.result();
    }
    giveBack(s.kept);
    if (const int error = s.out.close())
        throw FileError(FileError::Kind::writeFailed, s.to, error);
    if (!same || length != m_copied) {
        qCWarning(lcSync) << "a file read back from the device differs from what was written:" << s.to << length
                          << "of" << m_copied << "bytes";
        throw ContentMismatch();
    }
    s.part.commit();
}

qint64 writeProved(int in, const QString &shownFrom, int folderFd, const QByteArray &name,
                   const struct timespec *times)
{
    ProvedWrite write(in, shownFrom, folderFd, name, times);
    write.settle();
    write.commit();
    return write.length();
}

std::unique_ptr<ProvedWrite> startCopyInto(const QString &from, int folderFd, const QByteArray &name)
{
    Fd in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw FileError(FileError::Kind::readFailed, from, errno);
    struct stat source {};
    if (::fstat(in.get(), &source) != 0)
        throw FileError(FileError::Kind::readFailed, from, errno);
    if (!S_ISREG(source.st_mode))
        throw FileError(FileError::Kind::readFailed, from, EINVAL);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    auto write = std::make_unique<ProvedWrite>(in.get(), from, folderFd, name, times, qint64(source.st_size));
    // The source may change while it is read; the copy must then be made again.
    if (write->length() != source.st_size)
        throw FileError(FileError::Kind::writeFailed, QFile::decodeName(name), EIO);
    return write;
}

void copyFileInto(const QString &from, int folderFd, const QByteArray &name)
{
    const std::unique_ptr<ProvedWrite> write = startCopyInto(from, folderFd, name);
    write->settle();
    write->commit();
}

std::optional<QByteArray> readRegularFile(int fd, qint64 maxBytes)
{
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes)
        return std::nullopt;
    // One byte over the size seen, to notice a file that grew past the cap.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes)
                return std::nullopt;
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, qsizetype(maxBytes) + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, std::size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maxBytes)
        return std::nullopt;
    bytes.truncate(filled);
    return bytes;
}

Fd openParentFolder(const QString &path)
{
    const QString folder = QFileInfo(path).path();
    Fd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw FileError(FileError::Kind::createFolderFailed, folder, errno);
    return fd;
}

void copyFile(const QString &from, const QString &to)
{
    const Fd folder = openParentFolder(to);
    // A single copy cleans its folder; a sync cleans the device from its scan instead.
    StaleTemporaries::removeStaleIn(folder.get());
    copyFileInto(from, folder.get(), QFile::encodeName(QFileInfo(to).fileName()));
}

std::optional<bool> probeFoldsCase(const ProbeFolder &folder)
{
    const QList<QByteArray> names = folder.names();
    const QSet<QByteArray> listed(names.begin(), names.end());
    for (const QByteArray &name : names) {
        const QByteArray swapped = swappedCase(name);
        // A twin spelled the other way says nothing.
        if (swapped == name || listed.contains(swapped))
            continue;
        return folder.exists(swapped);
    }
    // A name of the stale-temporary kind, so one left by a crash is cleaned.
    const QByteArray probe =
        QStringLiteral(".zelto-write-case-%1.tmp").arg(newUuid().toString(QUuid::Id128).left(12)).toLatin1();
    if (!folder.create(probe))
        return std::nullopt;
    const bool folds = folder.exists(swappedCase(probe));
    folder.remove(probe);
    return folds;
}

std::optional<bool> probeFoldsCase(int folderFd)
{
    ProbeFolder folder;
    folder.names = [folderFd] {
        QList<QByteArray> names;
        const int listFd = ::dup(folderFd);
        DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!dir) {
            if (listFd >= 0)
                ::close(listFd);
            return names;
        }
        ::rewinddir(dir);
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(dir);
        return names;
    };
    folder.exists = [folderFd](const QByteArray &name) {
        struct stat info {};
        return ::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    };
    folder.create = [folderFd](const QByteArray &name) {
        Fd made(::openat(folderFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return made.get() >= 0;
    };
    folder.remove = [folderFd](const QByteArray &name) { ::unlinkat(folderFd, name.constData(), 0); };
    return probeFoldsCase(folder);
}

std::optional<DeviceRoot> openRoot(const QString &rootPath)
{
    const QByteArray native = QFile::encodeName(rootPath);
    const Fd folder(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0)
        return std::nullopt;
    DeviceRoot root;
    root.path = rootPath;
    root.realPath = realPathOf(rootPath);
    if (root.realPath.isEmpty())
        return std::nullopt;
    root.device = info.st_dev;
    if (foldCaseOverride) {
        root.foldsCase = *foldCaseOverride;
    } else if (const auto probed = probeFoldsCase(folder.get())) {
        root.foldsCase = *probed;
    } else {
        // A read-only, empty root: the file system's kind is all there is to go by.
        struct statfs fs {};
        if (::fstatfs(folder.get(), &fs) == 0)
            root.foldsCase = long(fs.f_type) == kMsdosMagic || long(fs.f_type) == kExfatMagic;
    }
    return root;
}

QString pathKey(const QString &path, bool foldCase)
{
    if (!foldCase)
        return path;
    return path.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QString nameKey(const QString &path, bool foldCase)
{
    const QString composed = path.normalized(QString::NormalizationForm_C);
    return foldCase ? composed.toCaseFolded() : composed;
}

} // namespace zelto::DeviceFiles
