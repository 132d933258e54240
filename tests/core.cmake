zelto_add_test(core_tests LABEL core SOURCES
  library/TrackSignatureTest.cpp)
