#pragma once

class QThreadPool;

namespace zelto {

// Work the user waits for (imports, rips, tag writes of an edit).
QThreadPool *userInitiatedPool();
// Upkeep that may go slowly (watcher tag reads, organizing, artwork embedding).
QThreadPool *utilityPool();

// A pool with one thread whose name is the label, standing in for a serial
// queue; the caller owns it.
QThreadPool *makeSerialQueue(const char *label);

} // namespace zelto
