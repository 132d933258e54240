zelto_add_test(ripcontroller_tests LABEL ripcontroller
  SOURCES
    rip/DiscMonitorTest.cpp
    platform/DiscEjectorTest.cpp
    Halvorine/rip/CDRipControllerTest.cpp
  LIBS HalvorineControllers)
