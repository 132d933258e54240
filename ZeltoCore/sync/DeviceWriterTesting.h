#pragma once

#include <QByteArray>

#include <functional>

// What DeviceWriter's tests reach inside it with. Only tests include this.
namespace zelto::DeviceWriterTesting {

// Stands in for a case-blind file system's name rules: names it refuses fail
// with EINVAL as a FAT volume's do.
extern std::function<bool(const QByteArray &name)> refusesName;

} // namespace zelto::DeviceWriterTesting
