zelto_add_test(tags_tests LABEL tags SOURCES
  library/TagReaderTest.cpp
  library/TagWriterTest.cpp
  library/ArtworkCacheTest.cpp
  library/TagFileInspector.cpp
  library/TagItems.cpp
  library/TagWriterKeepsTest.cpp)

zelto_add_test(tag_safety_tests LABEL durability SOURCES
  library/TagWriteSafetyTest.cpp
  library/TagFileInspector.cpp)
