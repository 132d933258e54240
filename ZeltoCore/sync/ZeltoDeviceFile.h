#pragma once

#include <QUrl>
#include <QUuid>

#include <optional>

namespace zelto {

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
    // Nothing for a missing, unreadable, oversized or malformed marker.
    [[nodiscard]] static std::optional<ZeltoDeviceFile> read(const QUrl &folder);
};

} // namespace zelto
