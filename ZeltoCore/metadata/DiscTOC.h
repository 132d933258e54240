#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace zelto {

// The audio part of a CD's table of contents. Frames are absolute (75 per
// second) and include the 150-frame lead-in; audio tracks are numbered 1, 2, ...
// by their place in trackOffsets.
struct DiscTOC
{
    QString discID;
    std::int64_t trackCount = 0;
    std::vector<std::int64_t> trackOffsets;
    std::int64_t leadOutOffset = 0;
};

} // namespace zelto
