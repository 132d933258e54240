zelto_add_test(durability_tests LABEL durability SOURCES
  platform/SafeFileWriterTest.cpp
  durability/StaleTemporariesTest.cpp
  durability/LibraryFileDurabilityTest.cpp
  durability/DecodingAndDiscTest.cpp
  library/LibraryOpsSupport.cpp)
