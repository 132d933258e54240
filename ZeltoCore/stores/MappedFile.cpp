#include "MappedFile.h"

#include <QFile>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace zelto {

namespace {

// The live mappings, as the SIGBUS handler sees them: it reads these
// atomics and nothing else.
struct Slot
{
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> damaged{false};
};
constexpr int kSlots = 16;
std::array<Slot, kSlots> g_slots;
std::mutex g_slotsMutex;
struct sigaction g_previous {};
uintptr_t g_pageSize = 4096;

void onBusError(int signal, siginfo_t *info, void *context)
{
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot &slot : g_slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end)
            continue;
        // The file ends before this page: zeros from here to the end of the
        // mapping, which a decoder refuses (no store holds a NUL byte), and
        // the access that faulted runs again on them. mmap is a plain system
        // call on Linux, safe in a handler.
        const uintptr_t page = address & ~(g_pageSize - 1);
        if (::mmap(reinterpret_cast<void *>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                   -1, 0) != MAP_FAILED) {
            slot.damaged.store(true, std::memory_order_release);
            return;
        }
    }
    // Not one of ours: whoever handled it before, else the default end.
    if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (!(g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_handler != SIG_DFL
        && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool installHandler()
{
    static const bool installed = [] {
        g_pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = &onBusError;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &g_previous) == 0;
    }();
    return installed;
}

int claimSlot(uintptr_t begin, uintptr_t end)
{
    std::lock_guard lock(g_slotsMutex);
    for (int i = 0; i < kSlots; ++i) {
        Slot &slot = g_slots[size_t(i)];
        if (slot.begin.load() != 0)
            continue;
        slot.damaged.store(false);
        slot.end.store(end, std::memory_order_release);
        slot.begin.store(begin, std::memory_order_release);
        return i;
    }
    return -1;
}

void releaseSlot(int i)
{
    std::lock_guard lock(g_slotsMutex);
    g_slots[size_t(i)].begin.store(0, std::memory_order_release);
    g_slots[size_t(i)].end.store(0, std::memory_order_release);
}

} // namespace

MappedFile::MappedFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 || !installHandler())
        return;
    const size_t size = size_t(file.size());
    // The mapping keeps the file itself, whatever later becomes of its name.
    void *data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.handle(), 0);
    if (data == MAP_FAILED)
        return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    m_slot = claimSlot(begin, begin + size);
    if (m_slot < 0) {
        ::munmap(data, size);
        return;
    }
    ::madvise(data, size, MADV_WILLNEED);
    m_data = data;
    m_size = size;
}

MappedFile::~MappedFile()
{
    if (!m_data)
        return;
    releaseSlot(m_slot);
    ::munmap(m_data, m_size);
}

bool MappedFile::intact() const
{
    return m_data && !g_slots[size_t(m_slot)].damaged.load(std::memory_order_acquire);
}

} // namespace zelto
