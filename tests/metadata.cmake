zelto_add_test(metadata_tests LABEL metadata SOURCES
  platform/CueBinImageTest.cpp
  metadata/MetadataHTTPClientTest.cpp
  metadata/DiscTOCTest.cpp
  metadata/MusicBrainzDiscLookupTest.cpp)
