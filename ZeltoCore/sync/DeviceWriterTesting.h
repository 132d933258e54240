#pragma once

#include <QByteArray>

#include <functional>

// What DeviceWriter's tests reach inside it with. Only tests include this.
namespace zelto::DeviceWriterTesting {

// Stands in for a device's name rules: 0 for a name it takes, else the errno
// it refuses the name with (EINVAL as a FAT volume's kernel driver, EPERM as
// a FUSE FAT driver refusing every non-ASCII name). Asked for every name the
// writer creates, its own probe names included.
extern std::function<int(const QByteArray &name)> refusesName;

} // namespace zelto::DeviceWriterTesting
