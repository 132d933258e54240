#include "StoreFileReader.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

bool readFileAt(int fd, qint64 offset, qint64 length, char *into, int *error)
{
    while (length > 0) {
        const ssize_t got = ::pread(fd, into, size_t(length), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (error)
                *error = got < 0 ? errno : EIO;
            return false;
        }
        into += got;
        offset += got;
        length -= got;
    }
    return true;
}

StoreFileState examineStoreFile(const QString &path, qint64 sizeBound)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    if (!S_ISREG(info.st_mode))
        return {StoreFileState::Kind::notRegular, 0};
    if (qint64(info.st_size) > sizeBound)
        return {StoreFileState::Kind::tooLarge, qint64(info.st_size)};
    return {StoreFileState::Kind::regular, qint64(info.st_size)};
}

int openRegularFile(const QString &path, int *error)
{
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (error)
            *error = errno;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (error)
            *error = EINVAL;
        return -1;
    }
    // Reads of a regular file never block on O_NONBLOCK; cleared all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

StoreFileReader::StoreFileReader(const QString &path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0 || qint64(info.st_size) > kMaxStoreFileBytes) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_size = qint64(info.st_size);
}

StoreFileReader::~StoreFileReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool StoreFileReader::read(qint64 offset, qint64 length, char *into) const
{
    // Nothing past the size it had when opened: a file cut short since
    // fails where it no longer holds the bytes.
    if (m_fd < 0 || offset < 0 || length < 0 || offset + length > m_size)
        return false;
    return readFileAt(m_fd, offset, length, into);
}

} // namespace zelto
