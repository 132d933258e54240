/*
 * libFuzzer's entry point hands each input on and returns 0.
 */
#include "podcasts/fuzz/FeedFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    zelto::test::fuzzFeedParser(data, size);
    return 0;
}
