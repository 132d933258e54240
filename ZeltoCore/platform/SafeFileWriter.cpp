/*
 * Replaces a file by writing to a temporary and renaming, as an unbuffered QIODevice. open()
 * prepares the folder and an exclusive temporary file, and writeData() writes straight to the
 * descriptor and starts writeback along the way. commit() collects any background sync, syncs,
 * checks the size and renames. discard(), also run by the destructor, undoes whatever is left.
 * fail() discards before it throws, so a thrown FileError leaves no temporary file behind.
 */
#include "platform/SafeFileWriter.h"

#include "platform/FileBytes.h"
#include "platform/FileError.h"
#include "platform/FileMode.h"
#include "platform/StaleTemporaries.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

namespace {
// After each 8 MiB written, writeback of that range is started without waiting. The next constant
// is the 32 MiB step between background fdatasync calls when they are enabled.
constexpr qint64 kWritebackChunk = 8 * 1024 * 1024;
constexpr qint64 kBackgroundSyncChunk = 32 * 1024 * 1024;
}

SafeFileWriter::SafeFileWriter(QString path) : m_path(std::move(path)) { }

SafeFileWriter::SafeFileWriter(QString path, QString temporaryName)
    : m_path(std::move(path)), m_temporaryName(std::move(temporaryName))
{
}

SafeFileWriter::~SafeFileWriter()
{
    discard();
}

void SafeFileWriter::open()
{
    const QFileInfo target(m_path);
    const QString folder = target.absolutePath();
    createFolder(folder);
    // Stale working copies in the target folder are swept before a new one is made.
    StaleTemporaries::removeStale(folder);
    if (m_temporaryName.isEmpty()) {
        m_temporaryPath = folder + QStringLiteral("/.zelto-write-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    } else {
        m_temporaryPath = folder + u'/' + m_temporaryName;
    }
    const QByteArray encoded = QFile::encodeName(m_temporaryPath);
    struct stat stale {};
    // Only a regular file under the fixed name is removed. A link or folder of that name stays,
    // and the O_EXCL open below then fails on it.
    if (!m_temporaryName.isEmpty() && ::lstat(encoded.constData(), &stale) == 0 && S_ISREG(stale.st_mode))
        ::unlink(encoded.constData());

    // A replaced file keeps its permission bits; a new one gets the usual ones.
    mode_t mode = newFileMode();
    struct stat existing {};
    if (::stat(QFile::encodeName(m_path).constData(), &existing) == 0)
        mode = existing.st_mode & 07777;

    // O_EXCL makes the open fail rather than reuse an existing entry. The file starts as 0600 and
    // gets its final mode through fchmod.
    m_fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        const int error = errno;
        m_temporaryPath.clear();
        throw FileError(FileError::Kind::writeFailed, m_path, error);
    }
    if (::fchmod(m_fd, mode) != 0)
        fail(errno);
    // The counters and error state are reset for each open.
    m_writeErrno = 0;
    m_written = 0;
    m_writebackStart = 0;
    m_syncStart = 0;
    m_backgroundSyncErrno = 0;
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 SafeFileWriter::writeData(const char *data, qint64 size)
{
    // After the first failed write every later write fails too, so a gap never passes unnoticed,
    // and writeErrno() keeps the first cause.
    if (m_fd < 0 || m_writeErrno != 0)
        return -1;
    if (!writeAll(m_fd, data, size_t(size))) {
        m_writeErrno = errno;
        return -1;
    }
    m_written += size;
    // Start writing back what has piled up, so a large file's final sync
    // has little left to do.
    if (m_written - m_writebackStart >= kWritebackChunk) {
        ::sync_file_range(m_fd, m_writebackStart, m_written - m_writebackStart, SYNC_FILE_RANGE_WRITE);
        m_writebackStart = m_written;
    }
    if (m_syncsWhileWriting && m_written - m_syncStart >= kBackgroundSyncChunk)
        startBackgroundSync();
    return size;
}

// One sync at a time; while one runs the writing goes on, and the next
// starts at the first write after it ended.
void SafeFileWriter::startBackgroundSync()
{
    if (m_backgroundSync.valid()) {
        // While a sync is still running, this call does nothing. A finished one is collected
        // first, so its error is kept.
        if (m_backgroundSync.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        waitForBackgroundSync();
    }
    m_syncStart = m_written;
    try {
        // The lambda copies the descriptor; discard() and commit() wait for it before closing.
        m_backgroundSync = std::async(std::launch::async, [fd = m_fd] { return ::fdatasync(fd) == 0 ? 0 : errno; });
    } catch (const std::system_error &) {
        // No thread to be had: the sync in commit() does it all.
    }
}

void SafeFileWriter::waitForBackgroundSync()
{
    if (!m_backgroundSync.valid())
        return;
    const int error = m_backgroundSync.get();
    if (error != 0 && m_backgroundSyncErrno == 0)
        m_backgroundSyncErrno = error;
}

void SafeFileWriter::commit()
{
    if (m_fd < 0)
        throw FileError(FileError::Kind::writeFailed, m_path, EBADF);
    if (m_writeErrno != 0)
        fail(m_writeErrno);
    waitForBackgroundSync();
    if (m_backgroundSyncErrno != 0)
        fail(m_backgroundSyncErrno);
    if (::fsync(m_fd) != 0)
        fail(errno);
    struct stat written {};
    if (::fstat(m_fd, &written) != 0)
        fail(errno);
    // A size on disk that differs from the bytes counted means something was lost, and it is
    // reported as EIO.
    if (written.st_size != m_written)
        fail(EIO);
    const int fd = m_fd;
    // m_fd is cleared before close, so when close fails and fail() calls discard(), the descriptor
    // is not closed a second time.
    m_fd = -1;
    if (::close(fd) != 0)
        fail(errno);
    if (::rename(QFile::encodeName(m_temporaryPath).constData(), QFile::encodeName(m_path).constData()) != 0)
        fail(errno);
    m_temporaryPath.clear();
    QIODevice::close();

    // The rename is durable only once the folder itself is synced.
    const int folder = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void SafeFileWriter::discard()
{
    waitForBackgroundSync();  // it uses the descriptor
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporaryPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporaryPath).constData());
        m_temporaryPath.clear();
    }
    if (isOpen())
        QIODevice::close();
}

void SafeFileWriter::fail(int error)
{
    discard();
    throw FileError(FileError::Kind::writeFailed, m_path, error);
}

void writeWholeFile(const QString &path, QByteArrayView bytes)
{
    SafeFileWriter writer(path);
    writer.open();
    if (writer.write(bytes.data(), bytes.size()) != bytes.size())
        throw FileError(FileError::Kind::writeFailed, path, writer.writeErrno() != 0 ? writer.writeErrno() : EIO);
    writer.commit();
}

} // namespace zelto
