#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto::test {

// Feeds one input to the TOC parser, to every MusicBrainz reply parser and
// to the cover fetcher's two search-reply readers.
// Any outcome but a crash, a hang or a sanitizer report is fine.
void fuzzMetadataParsers(const std::uint8_t *data, std::size_t size);

} // namespace zelto::test
