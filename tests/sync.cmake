zelto_add_test(sync_tests LABEL sync
  SOURCES
    sync/SyncDiffTest.cpp
    sync/DeviceCopiesTest.cpp
    sync/TranscoderTest.cpp
    sync/SyncEngineTest.cpp
    sync/DeviceSyncTest.cpp
    sync/SyncInterruptionTest.cpp
    sync/DeviceWriterTest.cpp
    sync/LibraryDeviceOperationsTest.cpp
    Halvorine/devices/DeviceSyncControllerTest.cpp
  LIBS HalvorineControllers)
