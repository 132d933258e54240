zelto_add_test(podcasts_tests LABEL podcasts SOURCES
  podcasts/RSSParserTest.cpp
  podcasts/PodcastSearchClientTest.cpp
  podcasts/EpisodeDownloaderTest.cpp
  podcasts/FeedAddressTest.cpp
  podcasts/FeedEpisodesTest.cpp
  podcasts/StoredEpisodeTest.cpp
  platform/ContentDecoderTest.cpp
  podcasts/LibraryPodcastOperationsTest.cpp
  podcasts/FeedCorpusTest.cpp
  podcasts/fuzz/FeedFuzzEntry.cpp)

# libFuzzer target for the feed parser:
#   CC=clang CXX=clang++ cmake -DZELTO_FUZZ=ON ... && ./tests/feed_fuzz tests/fixtures/podcasts/corpus
# With g++ the same entry point runs over that corpus in podcasts_tests.
if(ZELTO_FUZZ)
  add_executable(feed_fuzz
    ${CMAKE_SOURCE_DIR}/tests/podcasts/fuzz/FeedFuzzMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/podcasts/fuzz/FeedFuzzEntry.cpp)
  target_include_directories(feed_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(feed_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(feed_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(feed_fuzz PRIVATE ZeltoCore)
endif()
