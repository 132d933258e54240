zelto_add_test(metadata_tests LABEL metadata SOURCES
  platform/CueBinImageTest.cpp
  metadata/MetadataHTTPClientTest.cpp
  metadata/DiscTOCTest.cpp
  metadata/MusicBrainzDiscLookupTest.cpp
  metadata/MusicBrainzReleaseLookupTest.cpp
  metadata/ArtworkFetcherTest.cpp
  metadata/MetadataCorpusTest.cpp
  metadata/fuzz/MetadataFuzzEntry.cpp)

# The libFuzzer target (ZELTO_FUZZ=ON, see the top-level CMakeLists.txt). With
# g++ the same entry point runs over the corpus in metadata_tests; the fuzz
# build also runs the fuzzer once over the corpus as a plain test.
if(ZELTO_FUZZ)
  add_executable(metadata_fuzz
    ${CMAKE_SOURCE_DIR}/tests/metadata/fuzz/MetadataFuzzMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/metadata/fuzz/MetadataFuzzEntry.cpp)
  target_include_directories(metadata_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_options(metadata_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(metadata_fuzz PRIVATE ZeltoCore)
  add_test(NAME metadata_fuzz_corpus
    COMMAND metadata_fuzz -runs=0 ${CMAKE_SOURCE_DIR}/tests/fixtures/metadata/corpus)
  set_tests_properties(metadata_fuzz_corpus PROPERTIES LABELS metadata)
endif()

# A separate program: the shared client's teardown needs an application of its own.
add_executable(metadata_teardown_probe ${CMAKE_SOURCE_DIR}/tests/metadata/SharedClientTeardownProbe.cpp)
target_link_libraries(metadata_teardown_probe PRIVATE ZeltoTestSupport)
add_dependencies(metadata_tests metadata_teardown_probe)
target_compile_definitions(metadata_tests PRIVATE ZELTO_TEARDOWN_PROBE="$<TARGET_FILE:metadata_teardown_probe>")
