/*
 * Reads the mount table afresh on each call to name either the mount points made from one disc's
 * device or every mount outside the kernel and runtime trees. Both lists keep the table's order
 * and hold each mount point once, even when several mounts share it.
 */
#include "platform/VolumeLocator.h"

#include "platform/MountTable.h"
#include "platform/SectorSource.h"

namespace zelto {

MountInfoVolumeLocator::MountInfoVolumeLocator(QString mountInfoPath) : m_path(std::move(mountInfoPath)) { }

QStringList MountInfoVolumeLocator::discVolumes(const QString &deviceName) const
{
    QStringList result;
    if (!isValidDeviceName(deviceName))
        return result;
    // Only an exact source match counts: "sr0" matches "/dev/sr0" but not "/dev/sr0p1".
    const QString device = QStringLiteral("/dev/") + deviceName;
    for (const auto &mount : readMountTable(m_path))
        if (mount.source == device && !result.contains(mount.mountPoint))
            result.append(mount.mountPoint);
    return result;
}

QStringList MountInfoVolumeLocator::mountedVolumes() const
{
    // Kernel and runtime file systems hold no one's music.
    static const QStringList pseudoRoots{QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev"),
                                         QStringLiteral("/run")};
    const auto isPseudo = [](const QString &mountPoint) {
        if (mountPoint.startsWith(QLatin1String("/run/media/")))
            return false;
        for (const auto &root : pseudoRoots)
            if (mountPoint == root || mountPoint.startsWith(root + QLatin1Char('/')))
                return true;
        return false;
    };
    QStringList result;
    for (const auto &mount : readMountTable(m_path))
        if (!isPseudo(mount.mountPoint) && !result.contains(mount.mountPoint))
            result.append(mount.mountPoint);
    return result;
}

} // namespace zelto
