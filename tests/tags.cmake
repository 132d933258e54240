zelto_add_test(tags_tests LABEL tags SOURCES
  library/TagReaderTest.cpp
  library/TagWriterTest.cpp
  library/ArtworkCacheTest.cpp
  library/TagFileInspector.cpp
  library/TagItems.cpp
  library/TagWriterKeepsTest.cpp)
