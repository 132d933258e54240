/*
 * Feeds the metadata corpus and its mutations to fuzzMetadataParsers, which must survive them all.
 */
#include "metadata/fuzz/MetadataFuzzEntry.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(MetadataCorpus, ParsersSurviveTheCorpusAndItsMutations)
{
    zelto::test::runFuzzCorpus(QStringLiteral(ZELTO_FIXTURES_DIR "/metadata/corpus"), &zelto::test::fuzzMetadataParsers);
}
