# What a screen reader reads of every screen and sheet, in both palettes,
# through Qt's accessibility interfaces, with a listener that asks about every
# object Qt reports, as a screen reader does. Qt's accessibility comes on only
# through its AT-SPI bridge: the window runs under a virtual X server, on a
# session bus where accessibility is switched on (not offscreen, so the
# runner is made here rather than by zelto_add_quick_test).
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
add_executable(accessibility_quick_tests ${CMAKE_SOURCE_DIR}/tests/Halvorine/QuickTestMain.cpp
  ${CMAKE_SOURCE_DIR}/tests/Halvorine/QuickTestSetup.cpp ${CMAKE_CURRENT_LIST_DIR}/AccessibilityProbe.cpp)
target_include_directories(accessibility_quick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)
target_link_libraries(accessibility_quick_tests PRIVATE ZeltoTestSupport HalvorineViews HalvorineViewsplugin
  Qt6::QuickTest)
set(accessibility_run xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --
  ${CMAKE_CURRENT_LIST_DIR}/with-screen-reader $<TARGET_FILE:accessibility_quick_tests>
  -input ${CMAKE_CURRENT_LIST_DIR}/qml)
add_test(NAME accessibility_quick_tests COMMAND ${accessibility_run})
set_tests_properties(accessibility_quick_tests PROPERTIES LABELS accessibility
  ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_QUICK_BACKEND=software")
add_test(NAME accessibility_dark_quick_tests COMMAND ${accessibility_run})
set_tests_properties(accessibility_dark_quick_tests PROPERTIES LABELS accessibility
  ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_QUICK_BACKEND=software;ZELTO_PALETTE=dark")
# The built application itself, walked by keyboard with an AT-SPI client as
# Orca listens, over an import of 2,000 real FLAC files, is a manual check
# (minutes long, and it drives a real X session): walk-real-app.
