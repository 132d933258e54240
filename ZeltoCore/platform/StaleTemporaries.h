#pragma once

#include <QByteArray>
#include <QString>

namespace zelto::StaleTemporaries {

// A working copy counts as stale once nothing has touched it for this long.
inline constexpr double kStaleAfterSeconds = 3600;

// Whether `name` is exactly the working name a move across file systems
// makes: ".zelto-move-<UUID>.tmp". A person's ".zelto-move-mine.tmp" is not.
[[nodiscard]] bool isMoveCopyName(const QByteArray &name);

// Whether `name` is exactly the working name a copy onto a device makes:
// ".zelto-copy-<12 hex digits>.part".
[[nodiscard]] bool isDeviceCopyName(const QByteArray &name);

// Whether `name` is one of the hidden working names this program makes:
// ".zelto-tags-*" (tag writes), isMoveCopyName() (moves across file
// systems), ".zelto-write-*.tmp" (whole-file writes), ".zelto-download-*.part"
// (episode downloads), ".zelto-copy-*.part" (copies onto a device).
[[nodiscard]] bool isOurTemporaryName(const QByteArray &name);

// Removes the entry `name` of the open folder `folderFd` when its name is
// ours, it is a regular file (links are never followed) and neither its
// content nor its inode changed within the last hour (currentDate()).
// Returns whether it was removed.
bool removeIfStale(int folderFd, const QByteArray &name);

// removeIfStale() for every entry of `folder`; returns how many went. A
// folder that cannot be listed is left alone.
int removeStale(const QString &folder);
// The same for an open folder, which stays open.
int removeStaleIn(int folderFd);

} // namespace zelto::StaleTemporaries
