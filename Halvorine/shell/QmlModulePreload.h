#pragma once

#include <QStringList>

class QQmlEngine;

namespace zelto {

// Loads, on a pool thread, the shared libraries of the QML modules the
// views import (and of the modules those import), so that the engine finds
// them loaded instead of loading them while the first frame waits. Meant to
// run while the library loads.
void preloadQmlModules(const QStringList &modules);

// The same for the modules Halvorine's views import; also sets up, on pool
// threads, the image format plugins and the font database the first frame
// uses.
void preloadViewModules();

// Readies the heap of each thread that loads QML for the engine (its type
// loader), as the main thread's is readied at start: the types and compiled
// views it reads in are tens of thousands of small allocations.
void readyQmlLoaderHeaps(QQmlEngine &engine);

} // namespace zelto
