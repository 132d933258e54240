#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace zelto {

// One line of the kernel's mount table (/proc/<pid>/mountinfo).
struct MountEntry
{
    quint32 major = 0;   // device number of the mounted file system
    quint32 minor = 0;
    QString mountPoint;  // unescaped
    QString fsType;
    QString source;      // "/dev/sdb1", "tmpfs", ...; unescaped

    bool operator==(const MountEntry &) const = default;
};

// The one reader of the mount table: the volume locator and the volume
// monitor both go through it. Lines that do not parse are skipped.
[[nodiscard]] QList<MountEntry> parseMountInfo(const QByteArray &text);
// Empty when the file cannot be read.
[[nodiscard]] QList<MountEntry> readMountTable(const QString &path = QStringLiteral("/proc/self/mountinfo"));

} // namespace zelto
