zelto_add_test(rip_tests LABEL rip SOURCES
  platform/AudioDecoderTest.cpp
  platform/FlacEncoderTest.cpp
  platform/SectorSourceTest.cpp
  platform/VolumeLocatorTest.cpp
  files/LibraryOrganizerTest.cpp
  rip/CDRipperTest.cpp
  rip/IOKitRipStrategyTest.cpp
  rip/AIFFRipStrategyTest.cpp
  rip/CDImporterTest.cpp
  rip/CDTOCDiagnosticsTest.cpp)
