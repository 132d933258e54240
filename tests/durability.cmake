zelto_add_test(durability_tests LABEL durability SOURCES
  platform/SafeFileWriterTest.cpp)
