#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto::test {

// Feeds one input to the feed parser, the date and duration readers and the
// directory search's reply reader. Any outcome but a crash, a hang, a
// sanitizer report or a broken promise of the parser is fine.
void fuzzFeedParser(const std::uint8_t *data, std::size_t size);

} // namespace zelto::test
