zelto_add_test(ripcontroller_tests LABEL ripcontroller
  SOURCES
    rip/DiscMonitorTest.cpp
    platform/DiscEjectorTest.cpp
    Halvorine/CDRipControllerTest.cpp
  LIBS HalvorineControllers)
