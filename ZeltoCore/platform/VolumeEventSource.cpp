/*
 * Finds mounted removable volumes and unmounts or ejects them. Each mount table entry is mapped to
 * its block device through udev, judged by removableVolume(), and collected without duplicates.
 * MountTableVolumeSource scans on demand, or watches the table on a PollThread that reports each
 * changed list. Unmount and eject go to UDisks2 over the system bus as asynchronous calls, whose
 * outcome reaches a DoneHandler on the calling thread's event loop.
 */
#include "platform/VolumeEventSource.h"

#include "platform/PollThread.h"
#include "platform/SectorSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

#include <libudev.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace zelto {

namespace {

const QString udisksService = QStringLiteral("org.freedesktop.UDisks2");
const QString udisksBlockPrefix = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
// An unmount flushes what is still to be written; on a slow stick that is minutes.
constexpr int udisksTimeoutMs = 30 * 60 * 1000;

// Owns one udev context for a scope. A failed udev_new leaves it null, which factsOf() treats as
// no facts.
struct UdevHandle
{
    udev *context = udev_new();
    ~UdevHandle()
    {
        if (context)
            udev_unref(context);
    }
};

QString property(udev_device *device, const char *key)
{
    const char *value = udev_device_get_property_value(device, key);
    return value ? QString::fromUtf8(value) : QString();
}

std::optional<VolumeDeviceFacts> factsOf(udev *context, const MountEntry &mount)
{
    if (!context)
        return std::nullopt;
    dev_t number = makedev(mount.major, mount.minor);
    // FUSE mounts (ntfs-3g, exfat-fuse) carry an anonymous device number;
    // their source names the block device.
    if (mount.source.startsWith(QLatin1String("/dev/"))) {
        struct stat info {};
        if (::stat(QFile::encodeName(mount.source).constData(), &info) == 0 && S_ISBLK(info.st_mode))
            number = info.st_rdev;
    }
    // Major number 0 means no block device stands behind the mount, as for a FUSE mount whose
    // source is not a block node, so there are no facts.
    if (major(number) == 0)
        return std::nullopt;
    udev_device *device = udev_device_new_from_devnum(context, 'b', number);
    if (!device)
        return std::nullopt;
    VolumeDeviceFacts facts;
    if (const char *sysname = udev_device_get_sysname(device))
        facts.sysname = QString::fromUtf8(sysname);
    facts.bus = property(device, "ID_BUS");
    facts.label = property(device, "ID_FS_LABEL");
    facts.ignored = property(device, "UDISKS_IGNORE") == QLatin1String("1");
    const char *devtype = udev_device_get_devtype(device);
    // For a partition, the removable and MMC facts are read from its parent disk; a whole disk
    // serves as its own.
    udev_device *disk = devtype && std::strcmp(devtype, "disk") == 0
                            ? device
                            : udev_device_get_parent_with_subsystem_devtype(device, "block", "disk");
    if (disk) {
        const char *removable = udev_device_get_sysattr_value(disk, "removable");
        facts.removable = removable && std::strcmp(removable, "1") == 0;
        facts.onMMC = udev_device_get_parent_with_subsystem_devtype(disk, "mmc", nullptr) != nullptr;
    }
    // Only the device itself is unreferenced; the parents looked up from it belong to it.
    udev_device_unref(device);
    return facts;
}

QList<MountedVolume> removableVolumes(udev *context, const QList<MountEntry> &table)
{
    QList<MountedVolume> result;
    for (const MountEntry &mount : table) {
        const auto facts = factsOf(context, mount);
        if (!facts)
            continue;
        const auto volume = VolumeEventSource::removableVolume(mount, *facts);
        // Equal volumes from repeated entries are kept once, in table order.
        if (volume && !result.contains(*volume))
            result.append(*volume);
    }
    return result;
}

QDBusMessage udisksCall(const QString &path, const QString &interface, const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(udisksService, path, interface, method);
    call.setArguments({QVariantMap()});
    return call;
}

// Runs the call and hands its outcome to done on the calling (GUI) thread.
void callUDisks(const QDBusMessage &call, std::function<void(const QDBusMessage &reply)> done)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        // Without a system bus, done is called at once, before callUDisks returns, with an error
        // reply.
        done(QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                       QStringLiteral("The system bus is not available.")));
        return;
    }
    // The watcher has no parent and deletes itself once finished. done gets the reply as a
    // message, error replies included.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, udisksTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         done(finished->reply());
                     });
}

bool failedReply(const QDBusMessage &reply, const VolumeEventSource::DoneHandler &done)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return false;
    // The error's message is preferred, with its name as the fallback when the message is empty.
    done(false, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    return true;
}

} // namespace

std::optional<MountedVolume> VolumeEventSource::removableVolume(const MountEntry &mount,
                                                                const VolumeDeviceFacts &device)
{
    if (device.ignored)
        return std::nullopt;
    // A volume counts as removable when its disk says so, when it sits on USB, or when it sits on
    // an MMC host.
    if (!device.removable && device.bus != QLatin1String("usb") && !device.onMMC)
        return std::nullopt;
    QString name = device.label;
    // Without a label the volume takes the last part of its mount point, so "/media/me/STICK"
    // gives "STICK". "/" has no such part and is skipped.
    if (name.isEmpty())
        name = QFileInfo(mount.mountPoint).fileName();
    if (name.isEmpty() || !mount.mountPoint.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return MountedVolume{name, QUrl::fromLocalFile(mount.mountPoint)};
}

struct MountTableVolumeSource::Watch
{
    int tableFd = -1;
    PollThread poller;

    // stop() joins the thread before the descriptor it polls is closed.
    ~Watch()
    {
        poller.stop();
        if (tableFd >= 0)
            ::close(tableFd);
    }

    void run(const QString &path, const ChangeHandler &changed) const
    {
        UdevHandle udev;
        // The first list is reported at once; after that, only lists that differ from the last one
        // reported.
        QList<MountedVolume> last = removableVolumes(udev.context, readMountTable(path));
        changed(last);
        // The kernel flags the open mount table with POLLPRI/POLLERR on every
        // mount and unmount.
        while (poller.wait(tableFd, POLLPRI | POLLERR)) {
            char drain[4096];
            ::lseek(tableFd, 0, SEEK_SET);
            while (::read(tableFd, drain, sizeof drain) > 0) { }
            QList<MountedVolume> now = removableVolumes(udev.context, readMountTable(path));
            if (now != last) {
                last = now;
                changed(last);
            }
        }
    }
};

MountTableVolumeSource::MountTableVolumeSource(QString mountInfoPath) : m_path(std::move(mountInfoPath)) { }

MountTableVolumeSource::~MountTableVolumeSource()
{
    stop();
}

QList<MountedVolume> MountTableVolumeSource::scan()
{
    UdevHandle udev;
    return removableVolumes(udev.context, readMountTable(m_path));
}

bool MountTableVolumeSource::start(ChangeHandler changed)
{
    // A second start while watching does nothing and reports success; the new handler is dropped.
    if (m_watch)
        return true;
    auto watch = std::make_unique<Watch>();
    watch->tableFd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    // On failure the partly made Watch is destroyed here, closing the descriptor; no thread was
    // started.
    if (watch->tableFd < 0 || !watch->poller.valid())
        return false;
    Watch *raw = watch.get();
    // The thread body holds a raw pointer to the Watch. It stays valid because the Watch's
    // destructor stops the thread before its members go.
    watch->poller.start([raw, path = m_path, changed = std::move(changed)] { raw->run(path, changed); });
    m_watch = std::move(watch);
    return true;
}

void MountTableVolumeSource::stop()
{
    // Destroying the Watch stops and joins the polling thread. With no watch this does nothing.
    m_watch.reset();
}

std::optional<QString> MountTableVolumeSource::udisksBlockPath(const QString &mountPoint) const
{
    UdevHandle udev;
    for (const MountEntry &mount : readMountTable(m_path)) {
        if (mount.mountPoint != mountPoint)
            continue;
        // The first entry at that mount point whose device has a valid name is used. Example:
        // sysname "sdb1" gives "/org/freedesktop/UDisks2/block_devices/sdb1".
        const auto device = factsOf(udev.context, mount);
        // The name becomes part of a bus object path.
        if (device && isValidDeviceName(device->sysname))
            return udisksBlockPrefix + device->sysname;
    }
    return std::nullopt;
}

void MountTableVolumeSource::unmount(const QString &mountPoint, DoneHandler done)
{
    const auto blockPath = udisksBlockPath(mountPoint);
    if (!blockPath) {
        done(false, QStringLiteral("The volume is not mounted."));
        return;
    }
    callUDisks(udisksCall(*blockPath, QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                          QStringLiteral("Unmount")),
               [done](const QDBusMessage &reply) {
                   if (!failedReply(reply, done))
                       done(true, {});
               });
}

void MountTableVolumeSource::eject(const QString &mountPoint, DoneHandler done)
{
    const auto blockPath = udisksBlockPath(mountPoint);
    if (!blockPath) {
        done(false, QStringLiteral("The volume is not mounted."));
        return;
    }
    // Eject runs in three steps, each in the previous reply's callback: unmount the filesystem,
    // read the block device's Drive property, then eject that drive. Any failure ends the chain
    // with done(false, message).
    unmount(mountPoint, [blockPath = *blockPath, done](bool unmounted, const QString &message) {
        if (!unmounted)
            return done(false, message);
        QDBusMessage getDrive = QDBusMessage::createMethodCall(
            udisksService, blockPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        getDrive.setArguments({QStringLiteral("org.freedesktop.UDisks2.Block"), QStringLiteral("Drive")});
        callUDisks(getDrive, [done](const QDBusMessage &reply) {
            if (failedReply(reply, done))
                return;
            // The Get reply holds the property as a variant wrapping an object path. A reply of
            // another shape gives an empty path, which the prefix check below rejects.
            const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
            const QString drivePath = value.value<QDBusObjectPath>().path();
            if (!drivePath.startsWith(QLatin1String("/org/freedesktop/UDisks2/drives/")))
                return done(false, QStringLiteral("The volume's drive is unknown."));
            callUDisks(udisksCall(drivePath, QStringLiteral("org.freedesktop.UDisks2.Drive"), QStringLiteral("Eject")),
                       [done](const QDBusMessage &ejected) {
                           if (!failedReply(ejected, done))
                               done(true, {});
                       });
        });
    });
}

} // namespace zelto
