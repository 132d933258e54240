#pragma once

#include "sync/DeviceProfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <sys/stat.h>

namespace zelto {

class DeviceWriter;

// What a device knows of the music files syncs wrote there: for each, the
// track it holds and the state of the library file it was made from. A name
// and a modification time prove nothing (twins share a name as the device
// compares names; FAT and exFAT keep times in 2 s steps), so this decides
// whether a copy is current. Kept on the device beside the marker, so
// another computer or a rebuilt library reads the same.
struct DeviceCopies
{
    struct Copy
    {
        QString path;               // below the device root, as the sync wrote it
        QUuid trackID;
        qint64 sourceSize = 0;      // the library file's, when it was read
        qint64 sourceModified = 0;  // the library file's, in ns since 1970
        OutputFormat output = OutputFormat::keepSource;
        qint64 bitrate = 0;         // kbit/s; transcodes only
        qint64 deviceSize = 0;      // the file the sync left on the device

        bool operator==(const Copy &) const = default;
    };

    // The entry of a file made at `path` from a library file in the state
    // `source`, as `output` at `bitrate` (0 for a copy), `deviceSize` long.
    [[nodiscard]] static Copy made(const QString &path, const QUuid &trackID, const struct stat &source,
                                   OutputFormat output, qint64 bitrate, qint64 deviceSize);
    // A file time as an entry keeps it: whole nanoseconds since 1970.
    [[nodiscard]] static qint64 nanoseconds(const struct timespec &time);

    // Keyed by the device path (root included) as the device compares paths
    // (DeviceFiles::pathKey).
    QHash<QString, Copy> byPath;

    bool operator==(const DeviceCopies &) const = default;

    static constexpr const char *fileName = ".zelto-copies.json";
    // Far beyond a 100,000-track device's; a larger file is not ours.
    static constexpr qint64 maxBytes = qint64(256) << 20;

    [[nodiscard]] static QByteArray encode(const QList<Copy> &copies);
    // Nothing for a file that is not a list of copies; entries that do not
    // read whole are left out.
    [[nodiscard]] static std::optional<QList<Copy>> decode(QByteArrayView bytes);

    // The device's list, keyed for its root; empty when it has none or an
    // unreadable one (its copies then count as made before the list was kept).
    [[nodiscard]] static DeviceCopies read(const DeviceWriter &device, bool foldCase);
    // Whether something other than a file (a folder) is where the list
    // belongs, so that it can be neither read nor written.
    [[nodiscard]] static bool isBlocked(const DeviceWriter &device);
    // Replaces the device's list whole; throws FileError.
    void write(const DeviceWriter &device) const;
};

} // namespace zelto
