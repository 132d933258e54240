/*
 * Runs the feed parser's fuzz entry over the podcasts corpus fixtures and mutations of them.
 */
#include "podcasts/fuzz/FeedFuzzEntry.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(FeedCorpus, ParserSurvivesTheCorpusAndItsMutations)
{
    zelto::test::runFuzzCorpus(QStringLiteral(ZELTO_FIXTURES_DIR "/podcasts/corpus"), &zelto::test::fuzzFeedParser, 5);
}
