#pragma once

#include <cstddef>

namespace zelto {

// Readies the calling thread's malloc heap for about `bytes` of small
// allocations it is about to make (records decoded from a large store, the
// window's objects at start), so they land in memory that may be backed by
// huge pages: a fault per 2 MiB instead of one per 4 KiB page, which in a
// fresh process was most of what decoding a large store cost. Only advice to the kernel: with another
// allocator, or when no huge page is free, nothing changes but the cost.
void prepareDecodeHeap(size_t bytes);

// What the threads that load and make the main window ready at start (the
// main thread, and the QML engine's loader): about what each allocates for
// it, and no more than one block of the heap takes.
inline constexpr size_t kStartHeapBytes = size_t(24) << 20;

// Called by a thread that decodes no more: hands back the part of its last
// huge page that the records did not fill, which would otherwise stay
// resident unused, and frees the small pages its heap held unused before the
// first huge page.
void finishDecodeHeap();

// A zero-filled buffer in a mapping of its own, aligned and advised for huge
// pages: a fresh buffer faulted in 4 KiB at a time costs a fault per page.
// data() is null when the mapping fails.
class HugePageBuffer
{
public:
    explicit HugePageBuffer(size_t size);
    ~HugePageBuffer();
    HugePageBuffer(const HugePageBuffer &) = delete;
    HugePageBuffer &operator=(const HugePageBuffer &) = delete;

    [[nodiscard]] char *data() const { return m_data; }

private:
    void *m_mapping = nullptr;
    size_t m_length = 0;
    char *m_data = nullptr;
};

} // namespace zelto
