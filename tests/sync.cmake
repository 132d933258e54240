zelto_add_test(sync_tests LABEL sync
  SOURCES
    sync/SyncDiffTest.cpp
    sync/TranscoderTest.cpp
  LIBS HalvorineControllers)
