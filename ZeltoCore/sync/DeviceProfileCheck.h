#pragma once

#include "platform/MountTable.h"
#include "sync/DeviceProfile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zelto {

// Whether a profile may be synced: a sync deletes files below its root, so
// the root must be a folder that exists (a sync never creates it: an
// unplugged player must not be rebuilt on the system disk) and that is
// nothing of the user's own, and the folder names must stay below it.
// Shared by the sync and the profile editor. Each returns the reason in
// words, or nothing when the profile is fine.
namespace DeviceProfileCheck {

// Absolute and clean, an existing folder, not "/", neither equal to, inside
// nor containing the home folder or the application-data folder, nor equal
// to, inside or containing the library root, and with no other file system
// mounted below it (`mounts`: the mount table; read when not given).
[[nodiscard]] std::optional<QString> rootProblem(const QString &rootPath, const QString &libraryRoot,
                                                 std::optional<QList<MountEntry>> mounts = std::nullopt);

// Each name: no leading "/", no empty, "." or ".." component, no control
// characters, components within 255 bytes. The music and playlists folders
// may be "" (the root itself); the podcasts folder is a real subfolder,
// neither equal to, inside nor containing the music or playlists folder.
// Below an existing root, each folder that already exists is a real folder,
// not a link (a link would lead a sync's deletions out of the device).
[[nodiscard]] std::optional<QString> folderProblem(const DeviceProfile &profile);

// What the profile editor knows beyond the profile: the device must be one
// of the removable volumes the volume monitor lists, and no other profile's.
struct Surroundings
{
    QStringList removableMounts;       // mount points of the listed volumes
    QList<MountEntry> mounts;          // the mount table
    QList<DeviceProfile> profiles;     // every stored profile (the edited one is known by its id)
};

// The mount table as every check reads it; tests stand in a table of their own.
inline std::function<QList<MountEntry>()> mountTableOverride;
[[nodiscard]] QList<MountEntry> currentMounts();

// The mount the root lies on when that mount (the innermost one holding the
// root) is one of the listed removable volumes; nothing otherwise, so a
// player's mount folder left behind on the system disk is no device.
[[nodiscard]] std::optional<MountEntry> removableMountOf(const QString &rootPath, const QStringList &removableMounts,
                                                         const QList<MountEntry> &mounts);

// Whether the device is plugged in: its root exists on a listed removable
// volume. What the screens show as "Connected".
[[nodiscard]] bool isConnected(const QString &rootPath, const QStringList &removableMounts);

// Before a diff and before a sync, with the volumes the monitors list now:
// "The device isn’t connected." unless the root exists on one of them and
// `rootDevice` (the file system of the folder opened, when given) is that
// volume's.
[[nodiscard]] std::optional<QString> connectionProblem(const QString &rootPath,
                                                       std::optional<quint64> rootDevice = std::nullopt);

// The root lies on a listed removable volume (its enclosing mount is one),
// overlaps no other profile's root, and its marker names no other profile.
[[nodiscard]] std::optional<QString> placementProblem(const DeviceProfile &profile, const Surroundings &surroundings);

// A bit rate the encoders take, when the profile transcodes.
[[nodiscard]] std::optional<QString> bitrateProblem(const DeviceProfile &profile);

// Root, folders and bit rate, in that order.
[[nodiscard]] std::optional<QString> problem(const DeviceProfile &profile, const QString &libraryRoot);
// The same, then the placement: the editor's whole check.
[[nodiscard]] std::optional<QString> problem(const DeviceProfile &profile, const QString &libraryRoot,
                                             const Surroundings &surroundings);

} // namespace DeviceProfileCheck

} // namespace zelto
