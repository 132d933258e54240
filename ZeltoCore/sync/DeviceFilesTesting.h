#pragma once

#include <QByteArray>

#include <functional>

// What the tests of device writes reach inside them with. Only tests and
// DeviceFiles include this.
namespace zelto::DeviceFiles::DeviceFilesTesting {

// Called once a file written to a device is synced and closed, before it is
// read back, with its folder and its working name: a test damages it there
// as a failing device or driver would.
extern std::function<void(int folderFd, const QByteArray &partName)> afterWrite;

// Called before each step that changes a device (a working file made, its
// bytes read back, its rename, a removal, a folder made), named so; a test
// stops the work there as a kill or a failing device would.
extern std::function<void(const char *step)> beforeStep;

// Off, a written file is neither hashed nor read back: what the bench
// compares the proof's cost against.
extern bool proveWrites;

inline void step(const char *name)
{
    if (beforeStep)
        beforeStep(name);
}

} // namespace zelto::DeviceFiles::DeviceFilesTesting
