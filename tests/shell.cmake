zelto_add_test(shell_tests LABEL shell
  SOURCES
    Halvorine/ShellTest.cpp
    library/AlbumGroupTest.cpp
    platform/VolumeMonitorTest.cpp
  LIBS HalvorineControllers)
target_include_directories(shell_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The window under Qt Quick Test, offscreen.
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
add_executable(shell_quick_tests ${CMAKE_SOURCE_DIR}/tests/Halvorine/QuickTestMain.cpp)
target_include_directories(shell_quick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)
target_link_libraries(shell_quick_tests PRIVATE ZeltoTestSupport HalvorineViews HalvorineViewsplugin
  Qt6::QuickTest)
add_test(NAME shell_quick_tests
  COMMAND shell_quick_tests -input ${CMAKE_SOURCE_DIR}/tests/Halvorine/qml)
set_tests_properties(shell_quick_tests PROPERTIES LABELS shell
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
