#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelto {

// What the system says about one disk when it appears or goes away. Each
// value is absent when the system did not report it.
struct DiskDescription
{
    // The media kind of a whole disk holding an audio CD.
    static inline const QString audioCDMediaKind = QStringLiteral("audio-cd");

    std::optional<bool> whole;         // a whole disk, not a partition
    std::optional<QString> mediaKind;  // audioCDMediaKind, "data-cd", "none", "disk", ...
    std::optional<QString> bsdName;    // kernel device name, "sr0"

    bool operator==(const DiskDescription &) const = default;
};

// Disk arrival and removal. Once started, the disks already attached are
// reported as appeared, then every change; reports come on a thread of the
// layer's own, never the caller's. A disk without a description is reported
// with none.
class DiskEventSource
{
public:
    struct Handlers
    {
        std::function<void(const std::optional<DiskDescription> &)> appeared;
        std::function<void(const std::optional<DiskDescription> &)> disappeared;
    };

    virtual ~DiskEventSource() = default;

    // False when the service is not available; nothing is then reported.
    virtual bool start(Handlers handlers) = 0;
    // No handler runs once this returns.
    virtual void stop() = 0;
};

// udev on the "block" subsystem: a whole disk whose media has audio tracks
// (ID_CDROM_MEDIA_TRACK_COUNT_AUDIO > 0) appears; the media leaving it (a
// change event without audio tracks) or the device's removal disappears.
class UdevDiskEventSource : public DiskEventSource
{
public:
    UdevDiskEventSource();
    ~UdevDiskEventSource() override;
    UdevDiskEventSource(const UdevDiskEventSource &) = delete;
    UdevDiskEventSource &operator=(const UdevDiskEventSource &) = delete;

    bool start(Handlers handlers) override;
    void stop() override;

    // The description of one device from its udev properties (a property
    // reader by name; an absent property reads as null).
    [[nodiscard]] static DiskDescription describe(const std::function<const char *(const char *)> &property,
                                                  const char *sysname);

private:
    struct Session;
    std::unique_ptr<Session> m_session;
};

} // namespace zelto
