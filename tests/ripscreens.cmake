zelto_add_test(ripscreens_tests LABEL ripscreens
  SOURCES
    Halvorine/rip/RipScreensTest.cpp
  LIBS HalvorineControllers)
target_include_directories(ripscreens_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The rip screen under Qt Quick Test, offscreen, over the real controller.
zelto_add_quick_test(ripscreens_quick_tests LABEL ripscreens MAIN Halvorine/rip/RipQuickTestMain.cpp
  QML Halvorine/rip/qml)
