zelto_add_test(duplicates_tests LABEL duplicates SOURCES
  duplicates/DuplicateFinderTest.cpp)
