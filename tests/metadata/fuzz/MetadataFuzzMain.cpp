/*
 * libFuzzer entry point that hands each input to fuzzMetadataParsers.
 */
#include "metadata/fuzz/MetadataFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    zelto::test::fuzzMetadataParsers(data, size);
    return 0;
}
