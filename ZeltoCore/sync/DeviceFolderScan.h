#pragma once

#include "sync/DeviceFiles.h"

#include <QString>

#include <functional>

namespace zelto::DeviceFolderScan {

// Walks `folder` recursively in name order, skipping hidden names (and what
// lies in hidden folders), never following a symbolic link and never
// leaving the root's file system. Calls `onFile` with the path of every
// regular file, and `onHiddenFile` (when given) with that of every hidden
// regular file in the folders it enters; enters a folder only when `enter`
// says so. A folder that cannot be opened is passed over.
void scan(const DeviceFiles::DeviceRoot &root, const QString &folder,
          const std::function<bool(const QString &folder)> &enter,
          const std::function<void(const QString &path)> &onFile,
          const std::function<void(const QString &path)> &onHiddenFile = {});

} // namespace zelto::DeviceFolderScan
