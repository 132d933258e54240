#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <sys/stat.h>

// What SyncDiff's tests reach inside it with. Only tests include this.
namespace zelto::SyncDiffTesting {

// Stands in for the device's own lookup of a path below its root: the
// status it gives, or nothing. Lets a test be a file system that folds names
// and gives one file another inode number under each spelling, as FUSE
// exFAT and FAT drivers do.
extern std::function<std::optional<struct stat>(const QString &relative)> lookUp;

} // namespace zelto::SyncDiffTesting
