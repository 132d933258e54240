#pragma once

#include <QUrl>
#include <QUuid>

#include <optional>

namespace zelto {

class DeviceWriter;

// The marker ".zelto" in a device folder: the profile that last synced into
// it. Content: {"id":"<UPPER-CASE UUID>"}, no newline.
struct ZeltoDeviceFile
{
    QUuid id;

    bool operator==(const ZeltoDeviceFile &) const = default;

    static constexpr const char *fileName = ".zelto";
    // Larger files are not ours.
    static constexpr qint64 maxBytes = 4096;

    [[nodiscard]] static QByteArray encode(const QUuid &id);
    // Replaces the marker in `folder` whole; never fails (a read-only or
    // removed volume keeps its old marker or none).
    static void write(const QUuid &id, const QUrl &folder);
    // The same into the root of an open device, for a sync: throws
    // FileError, since a sync that cannot mark its device must not report
    // success.
    static void write(const QUuid &id, const DeviceWriter &device);
    // Nothing for a missing, unreadable, oversized or malformed marker, and
    // for anything but a regular file (a link, a FIFO that would block the
    // read). Blocking file I/O on a removable device: call it off the GUI
    // thread.
    [[nodiscard]] static std::optional<ZeltoDeviceFile> read(const QUrl &folder);
};

} // namespace zelto
