zelto_add_test(trackdetail_tests LABEL browser
  SOURCES
    Halvorine/music/TrackEditorControllerTest.cpp
  LIBS HalvorineControllers)
target_include_directories(trackdetail_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The detail views under Qt Quick Test, offscreen.
zelto_add_quick_test(trackdetail_quick_tests LABEL browser MAIN Halvorine/music/DetailQuickTestMain.cpp
  QML Halvorine/music/qml-detail)
