#pragma once

#include "sync/DeviceProfile.h"

#include <QString>

#include <optional>

namespace zelto {

// Whether a profile may be synced: a sync deletes files below its root, so
// the root must be a folder that exists (a sync never creates it: an
// unplugged player must not be rebuilt on the system disk) and that is
// nothing of the user's own, and the folder names must stay below it.
// Shared by the sync and the profile editor. Each returns the reason in
// words, or nothing when the profile is fine.
namespace DeviceProfileCheck {

// Absolute and clean, an existing folder, not "/", and neither equal to nor
// containing the home folder or the application-data folder, nor equal to,
// inside or containing the library root.
[[nodiscard]] std::optional<QString> rootProblem(const QString &rootPath, const QString &libraryRoot);

// Each name: no leading "/", no empty, "." or ".." component, no control
// characters, components within 255 bytes. The music and playlists folders
// may be "" (the root itself); the podcasts folder is a real subfolder,
// neither equal to, inside nor containing the music or playlists folder.
[[nodiscard]] std::optional<QString> folderProblem(const DeviceProfile &profile);

// A bit rate the encoders take, when the profile transcodes.
[[nodiscard]] std::optional<QString> bitrateProblem(const DeviceProfile &profile);

// All of the above, in that order.
[[nodiscard]] std::optional<QString> problem(const DeviceProfile &profile, const QString &libraryRoot);

} // namespace DeviceProfileCheck

} // namespace zelto
