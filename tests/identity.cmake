zelto_add_test(identity_tests LABEL identity SOURCES
  library/LibraryOpsSupport.cpp
  library/TrackIdentityTest.cpp)
