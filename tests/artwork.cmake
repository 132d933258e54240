zelto_add_test(artwork_tests LABEL artwork SOURCES
  library/LibraryOpsSupport.cpp
  library/LibraryArtworkTest.cpp)
