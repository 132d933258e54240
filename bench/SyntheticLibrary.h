#pragma once

#include "records/Track.h"

#include <QList>

namespace zelto::bench {

// A library of `count` tracks of realistic shape, the same every run.
[[nodiscard]] QList<Track> syntheticLibrary(int count);

} // namespace zelto::bench
