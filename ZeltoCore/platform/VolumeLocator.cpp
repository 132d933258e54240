#include "platform/VolumeLocator.h"

#include "platform/SectorSource.h"

#include <QFile>

namespace zelto {

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7') {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            out.append(char(value));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return QString::fromLocal8Bit(out);
}

} // namespace

MountInfoVolumeLocator::MountInfoVolumeLocator(QString mountInfoPath) : m_path(std::move(mountInfoPath)) { }

QList<MountInfoVolumeLocator::Mount> MountInfoVolumeLocator::mounts() const
{
    QList<Mount> result;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // /proc files report size 0, so read line by line rather than by size.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size())
            continue;
        result.append({unescapeMountField(fields[separator + 2]), unescapeMountField(fields[4])});
    }
    return result;
}

QStringList MountInfoVolumeLocator::discVolumes(const QString &deviceName) const
{
    QStringList result;
    if (!isValidDeviceName(deviceName))
        return result;
    const QString device = QStringLiteral("/dev/") + deviceName;
    for (const auto &mount : mounts())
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
    for (const auto &mount : mounts())
        if (!isPseudo(mount.mountPoint) && !result.contains(mount.mountPoint))
            result.append(mount.mountPoint);
    return result;
}

} // namespace zelto
