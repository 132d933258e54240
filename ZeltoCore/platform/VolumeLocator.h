#pragma once

#include <QString>
#include <QStringList>

namespace zelto {

// Names the folders where a disc's audio tracks may show up as AIFF files.
// Linux mounts no CD-audio file system of its own; a folder counts as the
// disc's volume when something (a FUSE CDDA file system, a copy) is mounted
// from the disc's device.
class VolumeLocator
{
public:
    virtual ~VolumeLocator() = default;

    // Mount points of file systems whose source is the disc's device, in
    // preference order. Empty when none.
    [[nodiscard]] virtual QStringList discVolumes(const QString &deviceName) const = 0;
    // Every mounted volume, in mount order (the fallback search).
    [[nodiscard]] virtual QStringList mountedVolumes() const = 0;
};

// Reads /proc/self/mountinfo.
class MountInfoVolumeLocator : public VolumeLocator
{
public:
    explicit MountInfoVolumeLocator(QString mountInfoPath = QStringLiteral("/proc/self/mountinfo"));

    [[nodiscard]] QStringList discVolumes(const QString &deviceName) const override;
    [[nodiscard]] QStringList mountedVolumes() const override;

private:
    QString m_path;
};

} // namespace zelto
