zelto_add_test(stores_tests LABEL stores SOURCES
  library/StoreCodecTest.cpp
  library/LibraryStoresTest.cpp)
