#pragma once

#include <sys/types.h>

namespace zelto {

// The permission bits a file we create gets: 0666 less the process umask,
// as any program's new file. The umask is read once, at the first call (the
// application makes it at start); reading it later from another thread
// could race with a change.
[[nodiscard]] mode_t newFileMode();

// Reads the umask again, for a process that changed it (tests do).
void rereadUmask();

} // namespace zelto
