zelto_add_test(duplicates_tests LABEL duplicates SOURCES
  library/DuplicateFinderTest.cpp)
