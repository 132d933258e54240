zelto_add_test(ripscreens_tests LABEL ripscreens
  SOURCES
    Halvorine/RipScreensTest.cpp
  LIBS HalvorineControllers)
target_include_directories(ripscreens_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The rip screen under Qt Quick Test, offscreen, over the real controller.
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
add_executable(ripscreens_quick_tests ${CMAKE_SOURCE_DIR}/tests/Halvorine/RipQuickTestMain.cpp)
target_include_directories(ripscreens_quick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)
target_link_libraries(ripscreens_quick_tests PRIVATE ZeltoTestSupport HalvorineViews HalvorineViewsplugin
  Qt6::QuickTest)
add_test(NAME ripscreens_quick_tests
  COMMAND ripscreens_quick_tests -input ${CMAKE_SOURCE_DIR}/tests/Halvorine/ripqml)
set_tests_properties(ripscreens_quick_tests PROPERTIES LABELS ripscreens
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
