#include "sync/DeviceFiles.h"

#include "Clock.h"
#include "library/LibraryOrganizer.h"
#include "platform/FileBytes.h"
#include "platform/FileError.h"
#include "platform/StaleTemporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <memory>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace zelto::DeviceFiles {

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

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) { }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Closes now and reports the close's own error.
    int close()
    {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

} // namespace

PartFile::PartFile(const QString &destination) : m_destination(destination)
{
    const QString folder = QFileInfo(destination).path();
    // What an interrupted sync left here would otherwise stay on the player for good.
    StaleTemporaries::removeStale(folder);
    m_path = QDir(folder).filePath(
        QStringLiteral(".zelto-copy-%1.part").arg(newUuid().toString(QUuid::Id128).left(12)));
}

PartFile::~PartFile()
{
    if (!m_committed)
        ::unlink(QFile::encodeName(m_path).constData());
}

void PartFile::commit()
{
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_destination).constData()) != 0)
        throw FileError(FileError::Kind::moveFailed, m_destination, errno);
    m_committed = true;
}

void copyFile(const QString &from, const QString &to)
{
    Fd in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw FileError(FileError::Kind::readFailed, from, errno);
    struct stat source {};
    if (::fstat(in.get(), &source) != 0)
        throw FileError(FileError::Kind::readFailed, from, errno);
    if (!S_ISREG(source.st_mode))
        throw FileError(FileError::Kind::readFailed, from, EINVAL);

    PartFile part(to);
    Fd out(::open(QFile::encodeName(part.path()).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0)
        throw FileError(FileError::Kind::writeFailed, to, errno);
    const CopyOutcome outcome = copyBytes(in.get(), out.get());
    if (outcome.error != 0) {
        throw FileError(outcome.readFailed ? FileError::Kind::readFailed : FileError::Kind::writeFailed,
                        outcome.readFailed ? from : to, outcome.error);
    }
    const qint64 copied = outcome.copied;
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out.get(), times);
    if (::fsync(out.get()) != 0)
        throw FileError(FileError::Kind::writeFailed, to, errno);
    struct stat written {};
    if (::fstat(out.get(), &written) != 0)
        throw FileError(FileError::Kind::writeFailed, to, errno);
    // The source may have changed while it was read; either way the copy
    // must hold every byte that was read, and all of the file's bytes.
    if (written.st_size != copied || copied != source.st_size)
        throw FileError(FileError::Kind::writeFailed, to, EIO);
    if (const int error = out.close())
        throw FileError(FileError::Kind::writeFailed, to, error);
    part.commit();
}

std::optional<DeviceRoot> openRoot(const QString &rootPath)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(rootPath);
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    DeviceRoot root;
    root.path = rootPath;
    root.realPath = realPathOf(rootPath);
    if (root.realPath.isEmpty())
        return std::nullopt;
    root.device = info.st_dev;
    if (foldCaseOverride) {
        root.foldsCase = *foldCaseOverride;
    } else {
        struct statfs fs {};
        if (::statfs(native.constData(), &fs) == 0)
            root.foldsCase = long(fs.f_type) == kMsdosMagic || long(fs.f_type) == kExfatMagic;
    }
    return root;
}

int removeFile(const QString &path, const DeviceRoot &root)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode) || info.st_dev != root.device)
        return EPERM;
    const QString parent = realPathOf(QFileInfo(path).path());
    if (parent.isEmpty() || (parent != root.realPath && !LibraryOrganizer::liesBelow(parent, root.realPath)))
        return EPERM;
    return ::unlink(native.constData()) == 0 ? 0 : errno;
}

QString pathKey(const QString &path, bool foldCase)
{
    if (!foldCase)
        return path;
    return path.normalized(QString::NormalizationForm_C).toCaseFolded();
}

} // namespace zelto::DeviceFiles
