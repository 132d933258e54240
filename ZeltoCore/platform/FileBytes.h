#pragma once

#include <cstddef>

namespace zelto {

// Writes all `size` bytes, going on after interrupted and short writes. On
// failure returns false with errno set (ENOSPC when the file takes nothing).
bool writeAll(int fd, const void *data, std::size_t size);

// Copies the rest of `in` to `out` in large pieces. Says how much was copied
// and, on failure, which side failed and why; the caller owns, syncs and
// closes both descriptors.
struct CopyOutcome
{
    long long copied = 0;
    int error = 0;   // 0: everything up to the end of `in` was copied
    bool readFailed = false;
};
CopyOutcome copyBytes(int in, int out);

} // namespace zelto
