#include "platform/FileMode.h"

#include <QFile>

#include <atomic>

#include <sys/stat.h>

namespace zelto {

namespace {

mode_t readUmask()
{
    // The kernel shows it without changing it; umask() itself can only be
    // read by setting it, which would race with files made meanwhile.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(value & 0777);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::atomic<mode_t> &cachedMask()
{
    static std::atomic<mode_t> mask(readUmask());
    return mask;
}

} // namespace

mode_t newFileMode()
{
    return 0666 & ~cachedMask().load(std::memory_order_relaxed);
}

void rereadUmask()
{
    cachedMask().store(readUmask(), std::memory_order_relaxed);
}

} // namespace zelto
