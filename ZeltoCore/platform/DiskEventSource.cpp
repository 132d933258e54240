/*
 * Watches udev's block subsystem for whole disks and reports them to the caller's handlers from a
 * poll thread. start builds a Session that holds the udev context, a netlink monitor filtered to
 * disks, and the PollThread. That thread first lists the attached disks, then turns each monitor
 * event into appeared or disappeared. describe maps udev properties to a DiskDescription and works
 * with any property reader. stop destroys the Session, which stops the thread before releasing the
 * udev objects.
 */
#include "platform/DiskEventSource.h"

#include "platform/PollThread.h"

#include <libudev.h>

#include <poll.h>

#include <cstring>

namespace zelto {

namespace {

// Every property is copied into a QString here, so the result outlives the device it came from.
std::optional<DiskDescription> describeDevice(udev_device *device)
{
    if (!device)
        return std::nullopt;
    return UdevDiskEventSource::describe(
        [device](const char *key) { return udev_device_get_property_value(device, key); },
        udev_device_get_sysname(device));
}

} // namespace

struct UdevDiskEventSource::Session
{
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    PollThread poller;

    // The poll thread is stopped first, because it still reads the monitor that is released next.
    ~Session()
    {
        poller.stop();
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }

    void reportPresent(const Handlers &handlers) const
    {
        udev_enumerate *enumerate = udev_enumerate_new(context);
        if (!enumerate)
            return;
        udev_enumerate_add_match_subsystem(enumerate, "block");
        udev_enumerate_add_match_property(enumerate, "DEVTYPE", "disk");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry *entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            udev_device *device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            const auto description = describeDevice(device);
            udev_device_unref(device);
            // Only audio CDs are reported from this scan. Other disks already present are passed
            // over.
            if (description && description->mediaKind == DiskDescription::audioCDMediaKind)
                handlers.appeared(description);
        }
        udev_enumerate_unref(enumerate);
    }

    void run(const Handlers &handlers) const
    {
        reportPresent(handlers);
        // Each wakeup means the monitor's descriptor is readable. The loop ends when wait returns
        // false.
        while (poller.wait(udev_monitor_get_fd(monitor), POLLIN)) {
            udev_device *device = udev_monitor_receive_device(monitor);
            if (!device)
                continue;
            const char *action = udev_device_get_action(device);
            const auto description = describeDevice(device);
            udev_device_unref(device);
            if (!action)
                continue;
            if (std::strcmp(action, "remove") == 0) {
                handlers.disappeared(description);
            } else if (std::strcmp(action, "add") == 0) {
                // An added device is reported whatever its media, unlike a change event.
                handlers.appeared(description);
            } else if (std::strcmp(action, "change") == 0) {
                // A drive reports media insertion and removal as a change of itself.
                if (description && description->mediaKind == DiskDescription::audioCDMediaKind)
                    handlers.appeared(description);
                else
                    handlers.disappeared(description);
            }
        }
    }
};

UdevDiskEventSource::UdevDiskEventSource() = default;

UdevDiskEventSource::~UdevDiskEventSource()
{
    stop();
}

bool UdevDiskEventSource::start(Handlers handlers)
{
    // A second start keeps the running session and its first handlers, and the new handlers are
    // dropped.
    if (m_session)
        return true;
    auto session = std::make_unique<Session>();
    session->context = udev_new();
    // On each failure the partly built Session is destroyed and m_session stays empty.
    if (!session->context)
        return false;
    session->monitor = udev_monitor_new_from_netlink(session->context, "udev");
    if (!session->monitor)
        return false;
    if (udev_monitor_filter_add_match_subsystem_devtype(session->monitor, "block", "disk") < 0
        || udev_monitor_enable_receiving(session->monitor) < 0)
        return false;
    if (!session->poller.valid())
        return false;
    // The monitor listens before the scan, so a disc inserted meanwhile is
    // reported at least once.
    Session *raw = session.get();
    session->poller.start([raw, handlers = std::move(handlers)] { raw->run(handlers); });
    m_session = std::move(session);
    return true;
}

void UdevDiskEventSource::stop()
{
    m_session.reset();
}

DiskDescription UdevDiskEventSource::describe(const std::function<const char *(const char *)> &property,
                                              const char *sysname)
{
    const auto value = [&](const char *key) -> std::optional<QString> {
        const char *text = property(key);
        if (!text)
            return std::nullopt;
        return QString::fromUtf8(text);
    };

    DiskDescription description;
    if (sysname)
        description.bsdName = QString::fromUtf8(sysname);
    if (const auto type = value("DEVTYPE"))
        description.whole = *type == QLatin1String("disk");

    bool audioTracksOK = false;
    // An absent or unreadable count parses as not OK, and "0" counts as no audio. Either way the
    // disk falls to the later checks.
    const int audioTracks = value("ID_CDROM_MEDIA_TRACK_COUNT_AUDIO").value_or(QString()).toInt(&audioTracksOK);
    if (audioTracksOK && audioTracks > 0)
        description.mediaKind = DiskDescription::audioCDMediaKind;
    else if (value("ID_CDROM_MEDIA"))
        description.mediaKind = QStringLiteral("data-cd");
    else if (value("ID_CDROM"))
        description.mediaKind = QStringLiteral("none");
    else if (description.whole == true)
        description.mediaKind = QStringLiteral("disk");
    return description;
}

} // namespace zelto
