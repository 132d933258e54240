#pragma once

#include "platform/MountTable.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace zelto {

// A mounted removable volume: its name and mount point.
struct MountedVolume
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QUrl url MEMBER url CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)

public:
    QString name;
    QUrl url;

    [[nodiscard]] QString path() const { return url.toLocalFile(); }
    bool operator==(const MountedVolume &) const = default;
};

// What udev says about the block device behind a mount.
struct VolumeDeviceFacts
{
    QString sysname;       // kernel name of the mounted device, "sdb1"
    bool removable = false;  // the whole disk's "removable" attribute is 1
    QString bus;             // ID_BUS: "usb", "ata", ...
    bool onMMC = false;      // the disk sits on an MMC/SD card reader
    bool ignored = false;    // UDISKS_IGNORE=1
    QString label;           // ID_FS_LABEL
};

// The removable volumes of the machine and their coming and going. Reports
// come on a thread of the layer's own.
class VolumeEventSource
{
public:
    // The whole list of removable volumes, in mount-table order.
    using ChangeHandler = std::function<void(const QList<MountedVolume> &)>;
    // Called on the GUI thread: succeeded, or the reason it did not.
    using DoneHandler = std::function<void(bool succeeded, const QString &message)>;

    virtual ~VolumeEventSource() = default;

    // One scan of the removable volumes mounted now.
    [[nodiscard]] virtual QList<MountedVolume> scan() = 0;
    // Reports the list once at once, then after every change of the mount
    // table. False when the mount table cannot be watched.
    virtual bool start(ChangeHandler changed) = 0;
    // No handler runs once this returns.
    virtual void stop() = 0;
    // Unmounts (and for eject, then ejects the drive of) the volume mounted
    // at the path. Returns at once; an unmount flushes writes and can take
    // minutes. Called on the GUI thread.
    virtual void unmount(const QString &mountPoint, DoneHandler done) = 0;
    virtual void eject(const QString &mountPoint, DoneHandler done) = 0;

    // The volume a mount makes, or none when it is not a removable one: a
    // disk marked removable, or on USB, or an MMC card (UDisks2's own rule),
    // and not marked to be ignored. Its name is the file-system label, else
    // the mount point's last component.
    [[nodiscard]] static std::optional<MountedVolume> removableVolume(const MountEntry &mount,
                                                                      const VolumeDeviceFacts &device);
};

// The kernel mount table watched with poll(), udev for what each device is,
// UDisks2 on the system bus for unmount and eject.
class MountTableVolumeSource : public VolumeEventSource
{
public:
    explicit MountTableVolumeSource(QString mountInfoPath = QStringLiteral("/proc/self/mountinfo"));
    ~MountTableVolumeSource() override;
    MountTableVolumeSource(const MountTableVolumeSource &) = delete;
    MountTableVolumeSource &operator=(const MountTableVolumeSource &) = delete;

    [[nodiscard]] QList<MountedVolume> scan() override;
    bool start(ChangeHandler changed) override;
    void stop() override;
    void unmount(const QString &mountPoint, DoneHandler done) override;
    void eject(const QString &mountPoint, DoneHandler done) override;

private:
    // The UDisks2 block object of the device mounted there.
    [[nodiscard]] std::optional<QString> udisksBlockPath(const QString &mountPoint) const;

    struct Watch;
    QString m_path;
    std::unique_ptr<Watch> m_watch;
};

} // namespace zelto

Q_DECLARE_METATYPE(zelto::MountedVolume)
