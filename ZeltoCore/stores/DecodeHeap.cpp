#include "DecodeHeap.h"

#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <sys/mman.h>

namespace zelto {

namespace {

constexpr size_t kPage = size_t(4) << 10;
constexpr size_t kHugePage = size_t(2) << 20;
// Large, so that the few small pages at a block's ends matter little (only
// what is touched becomes resident); under glibc's largest mmap threshold.
constexpr size_t kBlock = size_t(28) << 20;

// What is left of the block this thread last readied, and where its huge
// pages lie.
thread_local size_t t_ready = 0;
thread_local uintptr_t t_hugeBegin = 0;
thread_local uintptr_t t_hugeEnd = 0;
// The heap before the first huge page of this thread's block, held until
// the thread decodes no more (see skipSmallPages()); by the threads that make
// the window, for good.
thread_local void *t_skipped = nullptr;

// A block from malloc, held so that the compiler cannot drop the pair of
// malloc and free around it as unused.
uintptr_t heldBlock(size_t size)
{
    void *block = std::malloc(size);
    asm volatile("" : : "g"(block) : "memory");
    return reinterpret_cast<uintptr_t>(block);
}

void release(uintptr_t block)
{
    std::free(reinterpret_cast<void *>(block));
}

constexpr uintptr_t alignUp(uintptr_t p, size_t to) { return (p + to - 1) & ~uintptr_t(to - 1); }
uintptr_t alignDown(uintptr_t p, size_t to) { return p & ~uintptr_t(to - 1); }

// glibc serves a request above its mmap threshold with a mapping of its own
// and, once such a mapping is freed, raises the threshold to its size (as
// after any large temporary buffer). From then on a block comes from the
// thread's heap, and freeing it gives it back to that heap's top, from where
// the small allocations that follow are carved.
void raiseMmapThreshold()
{
    static std::once_flag once;
    std::call_once(once, [] {
        release(heldBlock(kBlock + kHugePage));
    });
}

// Small allocations are carved from the heap's top, where the block began,
// so the part of the heap before its first huge page would take the first of
// them, a fault per 4 KiB page. When none of that part is in memory yet (a
// fresh heap), it is held unused instead, and they start in huge pages.
void skipSmallPages(uintptr_t block, uintptr_t hugeBegin)
{
    if (t_skipped)
        return;
    // The page the block began in holds what malloc keeps at the top: it is
    // in memory.
    const uintptr_t from = alignUp(block, kPage);
    if (from >= hugeBegin)
        return;
    // On the stack: an allocation here would be carved from that part.
    std::array<unsigned char, kHugePage / kPage> resident {};
    const size_t pages = (hugeBegin - from) / kPage;
    if (::mincore(reinterpret_cast<void *>(from), hugeBegin - from, resident.data()) != 0)
        return;
    if (std::any_of(resident.begin(), resident.begin() + pages, [](unsigned char page) { return page & 1; }))
        return;
    // Ends just short of the huge page, where the top begins again.
    constexpr size_t kChunkOverhead = 64;
    if (hugeBegin - block <= kChunkOverhead)
        return;
    const uintptr_t held = heldBlock(hugeBegin - block - kChunkOverhead);
    // Only where the block was: a free chunk found elsewhere is no gain and
    // may be in memory.
    if (held == block)
        t_skipped = reinterpret_cast<void *>(held);
    else
        release(held);
}

} // namespace

void prepareDecodeHeap(size_t bytes)
{
    if (t_ready >= bytes) {
        t_ready -= bytes;
        return;
    }
    raiseMmapThreshold();
    const size_t size = bytes > kBlock ? bytes : kBlock;
    const uintptr_t block = heldBlock(size);
    if (!block)
        return;
    // Only whole huge pages inside the block, which malloc has not touched:
    // a page already faulted in keeps its 2 MiB range in small pages.
    const uintptr_t begin = alignUp(block, kHugePage);
    const uintptr_t end = alignDown(block + size, kHugePage);
    if (end > begin && ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE) == 0) {
        t_hugeBegin = begin;
        t_hugeEnd = end;
    }
    release(block);
    if (t_hugeEnd > t_hugeBegin && t_hugeBegin == begin)
        skipSmallPages(block, begin);
    t_ready = size - bytes;
}

void finishDecodeHeap()
{
    t_ready = 0;
    // Freed last, so the probe below cannot be carved from it.
    const auto skipped = qScopeGuard([] { release(reinterpret_cast<uintptr_t>(std::exchange(t_skipped, nullptr))); });
    if (t_hugeEnd == 0)
        return;
    // Pages touched from now on are small ones, so the probe below faults in
    // no further huge page; those already in place stay.
    ::madvise(reinterpret_cast<void *>(t_hugeBegin), t_hugeEnd - t_hugeBegin, MADV_NOHUGEPAGE);
    t_hugeBegin = t_hugeEnd = 0;
    // Taken from the heap's top, this block starts where the records end;
    // it is ours until freed, so clearing its pages up to the next huge page
    // boundary is safe.
    constexpr size_t kProbe = kHugePage + kPage;
    const uintptr_t block = heldBlock(kProbe);
    if (!block)
        return;
    const uintptr_t begin = alignUp(block, kPage);
    const uintptr_t end = std::min(alignUp(begin, kHugePage), alignDown(block + kProbe, kPage));
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
    release(block);
}

HugePageBuffer::HugePageBuffer(size_t size)
{
    // Whole huge pages only: the part of a range that is not one stays in
    // small pages.
    const size_t advised = alignUp(size, kHugePage);
    m_length = advised + kHugePage;
    void *mapping = ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    m_mapping = mapping;
    m_data = reinterpret_cast<char *>(alignUp(reinterpret_cast<uintptr_t>(mapping), kHugePage));
    ::madvise(m_data, advised, MADV_HUGEPAGE);
}

HugePageBuffer::~HugePageBuffer()
{
    if (m_mapping)
        ::munmap(m_mapping, m_length);
}

} // namespace zelto
