zelto_add_test(tags_tests LABEL tags SOURCES
  tags/TagReaderTest.cpp
  tags/TagWriterTest.cpp
  tags/ArtworkCacheTest.cpp
  tags/TagFileInspector.cpp
  tags/TagItems.cpp
  tags/TagWriterKeepsTest.cpp
  tags/TagWriterOtherTaggersTest.cpp
  tags/CoverFormatsTest.cpp
  tags/TagWriterDamagedTagTest.cpp
  tags/TagWriterShapesTest.cpp
  tags/TagWriterItemsTest.cpp
  tags/ImportedTrack.h)

zelto_add_test(tag_safety_tests LABEL durability SOURCES
  tags/TagWriteSafetyTest.cpp
  tags/TagFileInspector.cpp)

zelto_add_test(tag_reading_tests LABEL tags SOURCES
  tags/TagReaderOtherTaggersTest.cpp
  tags/TagWriterOtherKindsTest.cpp)

zelto_add_test(tag_unchanged_tests LABEL tags SOURCES
  tags/TagWriterUnchangedTest.cpp
  tags/TagItems.cpp)
