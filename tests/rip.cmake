zelto_add_test(rip_tests LABEL rip SOURCES
  platform/RipPlatformTest.cpp)
