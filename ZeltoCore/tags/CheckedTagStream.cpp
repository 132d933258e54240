/*
 * Implements TagLib's IOStream over a POSIX descriptor with positioned reads and writes, keeping
 * the position itself in m_position. Each failure goes through record(), which keeps only the
 * first errno, so failed() reports the first problem while later calls still run. insert() and
 * removeBlock() shift the file's tail with moveTail() in 1 MiB chunks. The length of a read-only
 * stream is taken once, and setHead() overlays the first bytes that readBlock() returns.
 */
#include "tags/CheckedTagStream.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

namespace {

// The size of moveTail's one reusable buffer: 1 MiB.
constexpr qint64 chunkSize = 1 << 20;

} // namespace

CheckedTagStream::CheckedTagStream(const QString &path, bool writable)
    : m_path(QFile::encodeName(path))
    , m_writable(writable)
{
    // Without blocking: opening a FIFO would wait for a writer for good. Only
    // a regular file is taken; the flag means nothing to one.
    m_fd = ::open(m_path.constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // m_fd stays negative, so isOpen() is false and readBlock() returns nothing.
    if (m_fd < 0) {
        record(errno);
        return;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // When fstat fails, info stays zeroed, so S_ISDIR is false and EINVAL is recorded.
        record(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // A reader asks for the length before every block: once is enough
    // where nothing is written through this stream.
    if (!writable)
        m_readLength = static_cast<long>(info.st_size);
}

CheckedTagStream::~CheckedTagStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CheckedTagStream::record(int error)
{
    // A zero errno is recorded as EIO, so a failure never reads as success.
    if (m_errno == 0)
        m_errno = error != 0 ? error : EIO;
}

bool CheckedTagStream::sync()
{
    // Even when fsync succeeds, an earlier recorded failure still makes this return false.
    if (m_fd < 0 || ::fsync(m_fd) != 0) {
        record(m_fd < 0 ? EBADF : errno);
        return false;
    }
    return m_errno == 0;
}

bool CheckedTagStream::readAt(char *data, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        // Partial reads loop, and EINTR retries. Reaching end of file before `size` bytes is a
        // failure, recorded as EIO.
        const ssize_t n = ::pread(m_fd, data + done, size_t(size - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            record(n < 0 ? errno : EIO);
            return false;
        }
        done += n;
    }
    return true;
}

bool CheckedTagStream::writeAt(const char *data, qint64 size, qint64 offset)
{
    if (m_fd < 0 || !m_writable) {
        record(EBADF);
        return false;
    }
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, data + done, size_t(size - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        // A pwrite that writes nothing is recorded as ENOSPC.
        if (n <= 0) {
            record(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += n;
    }
    return true;
}

bool CheckedTagStream::moveTail(qint64 from, qint64 to)
{
    const qint64 end = length();
    // A source past the end is refused without recording an error.
    if (end < 0 || from > end)
        return false;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    // Example: from=100, to=150 on a 3 MiB file. The last MiB is copied first, moving 50 bytes
    // later, then the chunks before it, so no source byte is overwritten before it is read. The
    // file grows through pwrite, so it needs no truncation.
    if (to > from) {
        // Growing: copy from the end backwards so nothing is overwritten before it is read.
        for (qint64 pos = end; pos > from;) {
            const qint64 size = std::min(chunkSize, pos - from);
            pos -= size;
            if (!readAt(buffer.data(), size, pos) || !writeAt(buffer.constData(), size, pos + (to - from)))
                return false;
        }
        return true;
    }
    // Shrinking copies front to back, then cuts the end. Example: from=110, to=100 in a 1000-byte
    // file copies 890 bytes to offset 100 and truncates to 990.
    for (qint64 pos = from; pos < end;) {
        const qint64 size = std::min(chunkSize, end - pos);
        if (!readAt(buffer.data(), size, pos) || !writeAt(buffer.constData(), size, pos - (from - to)))
            return false;
        pos += size;
    }
    if (::ftruncate(m_fd, end - (from - to)) != 0) {
        record(errno);
        return false;
    }
    return true;
}

TagLib::FileName CheckedTagStream::name() const
{
    return m_path.constData();
}

TagLib::ByteVector CheckedTagStream::readBlock(unsigned long length)
{
    if (m_fd < 0 || length == 0)
        return {};
    // Reads are clamped to what lies before length(). A short read at end of file breaks the loop
    // without recording an error; only negative results are recorded.
    const qint64 available = std::max<qint64>(0, this->length() - m_position);
    const auto size = static_cast<unsigned int>(std::min<qint64>(qint64(length), available));
    TagLib::ByteVector data(size, 0);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, data.data() + done, size_t(size - done), m_position + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            record(errno);
        if (n <= 0)
            break;
        done += n;
    }
    data.resize(static_cast<unsigned int>(done));
    // Example: a 10-byte head with the position at 4 and 20 bytes read puts head[4..9] over
    // data[0..5].
    if (m_position < m_head.size())
        std::copy_n(m_head.constData() + m_position, std::min(done, m_head.size() - m_position), data.data());
    m_position += done;
    return data;
}

void CheckedTagStream::writeBlock(const TagLib::ByteVector &data)
{
    // The position advances only when the whole block was written.
    if (writeAt(data.data(), data.size(), m_position))
        m_position += data.size();
}

void CheckedTagStream::insert(const TagLib::ByteVector &data, unsigned long start, unsigned long replace)
{
    const auto at = qint64(start);
    const auto size = qint64(data.size());
    const auto replaced = qint64(replace);
    // Example: replacing 10 bytes at 100 with 30 moves the tail from 110 to 130, then writes the
    // 30. Equal sizes move nothing.
    if (size != replaced && !moveTail(at + replaced, at + size))
        return;
    if (writeAt(data.data(), size, at))
        m_position = at + size;
}

void CheckedTagStream::removeBlock(unsigned long start, unsigned long length)
{
    if (length == 0)
        return;
    // The position moves to `start` only when the tail moved.
    if (moveTail(qint64(start) + qint64(length), qint64(start)))
        m_position = qint64(start);
}

bool CheckedTagStream::readOnly() const
{
    return !m_writable;
}

bool CheckedTagStream::isOpen() const
{
    return m_fd >= 0;
}

void CheckedTagStream::seek(long offset, Position p)
{
    switch (p) {
    case Beginning:
        m_position = offset;
        break;
    case Current:
        m_position += offset;
        break;
    case End:
        // The offset counts from length(); the result is clamped to 0 or more below.
        m_position = length() + offset;
        break;
    }
    m_position = std::max<qint64>(0, m_position);
}

long CheckedTagStream::tell() const
{
    return static_cast<long>(m_position);
}

long CheckedTagStream::length()
{
    // A writable stream stats again each time because writes change the size; a failed stat yields
    // 0.
    if (m_readLength >= 0)
        return m_readLength;
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        return 0;
    return static_cast<long>(info.st_size);
}

void CheckedTagStream::truncate(long length)
{
    // Truncating a read-only or unopened stream records EBADF.
    if (m_fd < 0 || !m_writable || ::ftruncate(m_fd, length) != 0)
        record(m_fd < 0 || !m_writable ? EBADF : errno);
}

} // namespace zelto
