#pragma once

#include "sync/DeviceProfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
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
    // Names a sync began to write and has not yet seen written, keyed as
    // above, each with its path below the root. Such a name holds nothing
    // known, whatever file is there.
    QHash<QString, QString> writing;
    // Whether the device had a list that could be read. Only a device
    // without one takes files from before the list for current copies.
    bool listed = false;

    bool operator==(const DeviceCopies &) const = default;

    static constexpr const char *fileName = ".zelto-copies.json";
    // Far beyond a 100,000-track device's; a larger file is not ours.
    static constexpr qint64 maxBytes = qint64(256) << 20;

    // The names being written go beside the copies, in a key a reader that
    // knows none passes over.
    [[nodiscard]] static QByteArray encode(const QList<Copy> &copies, const QStringList &writing = {});
    // Nothing for a file that is not a list of copies; entries that do not
    // read whole are left out. `writing`, when given, receives the names
    // being written.
    [[nodiscard]] static std::optional<QList<Copy>> decode(QByteArrayView bytes, QStringList *writing = nullptr);

    // The device's list, keyed for its root; empty and not `listed` when it
    // has none or an unreadable one (its copies then count as made before
    // the list was kept).
    [[nodiscard]] static DeviceCopies read(const DeviceWriter &device, bool foldCase);
    // Replaces the device's list whole; throws FileError.
    void write(const DeviceWriter &device) const;
    // The key of `relative` (below the device root) in the maps above.
    [[nodiscard]] static QString keyFor(const QString &rootPath, const QString &relative, bool foldCase);
};

} // namespace zelto
