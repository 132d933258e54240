/*
 * Helpers on raw descriptors that loop read and write calls until every byte has moved. They retry
 * on EINTR and report failures through errno.
 */
#include "platform/FileBytes.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace zelto {

bool writeAll(int fd, const void *data, std::size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // A write that takes nothing would loop forever, so it is reported as a full disk.
            errno = ENOSPC;
            return false;
        }
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

CopyOutcome copyBytes(int in, int out)
{
    static constexpr std::size_t kBufferSize = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    CopyOutcome outcome;
    while (true) {
        const ssize_t got = ::read(in, buffer.get(), kBufferSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // errno is taken at once, before any other call can overwrite it.
            outcome.error = errno;
            outcome.readFailed = true;
            return outcome;
        }
        if (got == 0)
            return outcome;
        if (!writeAll(out, buffer.get(), std::size_t(got))) {
            outcome.error = errno;
            return outcome;
        }
        // Bytes are counted only after the write succeeds, so copied never includes a piece that
        // failed to write.
        outcome.copied += got;
    }
}

} // namespace zelto
