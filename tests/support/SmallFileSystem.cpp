/*
 * Mounts a tmpfs of a given size on its own temporary folder for the object's lifetime. It can
 * also fill that file system to the last byte, so tests hit a real ENOSPC.
 */
#include "SmallFileSystem.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zelto::test {

SmallFileSystem::SmallFileSystem(qint64 bytes)
{
    const QByteArray target = QFile::encodeName(m_dir.path());
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    // If the mount fails, for example without root, m_mounted stays false and the folder is an
    // ordinary temporary one.
    m_mounted = ::mount("zelto-test", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

QString SmallFileSystem::path(const QString &relative) const
{
    return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
}

void SmallFileSystem::fill() const
{
    const int fd = ::open(QFile::encodeName(path(QStringLiteral("filler"))).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    static const char block[4096] = {};
    // Whole blocks go first until a write fails or writes nothing; then single bytes take what a
    // partial block leaves.
    while (::write(fd, block, sizeof block) > 0) {
    }
    // The last partial block too.
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
}

} // namespace zelto::test
