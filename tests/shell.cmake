zelto_add_test(shell_tests LABEL shell
  SOURCES
    Halvorine/shell/ShellTest.cpp
    Halvorine/shell/SavedFirstAlbumsTest.cpp
    Halvorine/shell/SingleInstanceTest.cpp
    records/AlbumGroupTest.cpp
    platform/VolumeMonitorTest.cpp
  LIBS HalvorineControllers)
target_include_directories(shell_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The window under Qt Quick Test, offscreen.
zelto_add_quick_test(shell_quick_tests LABEL shell MAIN Halvorine/QuickTestMain.cpp QML Halvorine/shell/qml)

# The same runner in the dark palette, for what only that palette shows.
add_test(NAME shell_dark_quick_tests COMMAND shell_quick_tests -input ${CMAKE_SOURCE_DIR}/tests/Halvorine/shell/qml-dark)
set_tests_properties(shell_dark_quick_tests PROPERTIES LABELS shell
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;ZELTO_PALETTE=dark")

# Text on fills, in both palettes.
add_test(NAME shell_fills_light_quick_tests COMMAND shell_quick_tests -input ${CMAKE_SOURCE_DIR}/tests/Halvorine/shell/qml-fills)
set_tests_properties(shell_fills_light_quick_tests PROPERTIES LABELS shell
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
add_test(NAME shell_fills_dark_quick_tests COMMAND shell_quick_tests -input ${CMAKE_SOURCE_DIR}/tests/Halvorine/shell/qml-fills)
set_tests_properties(shell_fills_dark_quick_tests PROPERTIES LABELS shell
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;ZELTO_PALETTE=dark")
