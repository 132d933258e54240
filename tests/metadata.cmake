zelto_add_test(metadata_tests LABEL metadata SOURCES
  platform/CueBinImageTest.cpp
  metadata/MetadataHTTPClientTest.cpp
  metadata/DiscTOCTest.cpp
  metadata/MusicBrainzDiscLookupTest.cpp
  metadata/MusicBrainzReleaseLookupTest.cpp
  metadata/ArtworkFetcherTest.cpp
  metadata/MetadataCorpusTest.cpp
  metadata/fuzz/MetadataFuzzEntry.cpp)

# libFuzzer target for the TOC parser and the MusicBrainz reply parsers:
#   CC=clang CXX=clang++ cmake -DZELTO_FUZZ=ON ... && ./tests/metadata_fuzz tests/fixtures/metadata/corpus
# With g++ the same entry point runs over that corpus in metadata_tests.
option(ZELTO_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(ZELTO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZELTO_FUZZ needs clang (libFuzzer)")
  endif()
  add_executable(metadata_fuzz
    ${CMAKE_SOURCE_DIR}/tests/metadata/fuzz/MetadataFuzzMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/metadata/fuzz/MetadataFuzzEntry.cpp)
  target_include_directories(metadata_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(metadata_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(metadata_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(metadata_fuzz PRIVATE ZeltoCore)
endif()

# A separate program: the shared client's teardown needs an application of its own.
add_executable(metadata_teardown_probe ${CMAKE_SOURCE_DIR}/tests/metadata/SharedClientTeardownProbe.cpp)
target_link_libraries(metadata_teardown_probe PRIVATE ZeltoTestSupport)
add_dependencies(metadata_tests metadata_teardown_probe)
target_compile_definitions(metadata_tests PRIVATE ZELTO_TEARDOWN_PROBE="$<TARGET_FILE:metadata_teardown_probe>")
