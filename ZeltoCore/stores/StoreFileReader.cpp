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

StoreFileReader::StoreFileReader(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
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
