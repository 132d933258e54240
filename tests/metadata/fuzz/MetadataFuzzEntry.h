#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto::test {

// Feeds one input to the TOC parser and to every MusicBrainz reply parser.
// Any outcome but a crash, a hang or a sanitizer report is fine.
void fuzzMetadataParsers(const std::uint8_t *data, std::size_t size);

} // namespace zelto::test
