zelto_add_test(shell_tests LABEL shell
  SOURCES
    Halvorine/shell/ShellTest.cpp
    Halvorine/shell/SingleInstanceTest.cpp
    library/AlbumGroupTest.cpp
    platform/VolumeMonitorTest.cpp
  LIBS HalvorineControllers)
target_include_directories(shell_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The window under Qt Quick Test, offscreen.
zelto_add_quick_test(shell_quick_tests LABEL shell MAIN Halvorine/QuickTestMain.cpp QML Halvorine/shell/qml)
