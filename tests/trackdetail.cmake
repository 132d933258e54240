zelto_add_test(trackdetail_tests LABEL browser
  SOURCES
    Halvorine/music/TrackEditorControllerTest.cpp
    tags/TagFileInspector.cpp
  LIBS HalvorineControllers)
target_include_directories(trackdetail_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)
# The editor's checks of what a file can hold, and its one-write save, run
# with the tag tests too (read after the discovered tests, which carry one
# label).
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/trackdetail_tags_labels.cmake
  "set_tests_properties(TrackEditorTest.saveRefusesWhatTheFileCannotHoldBeforeWritingAnything "
  "TrackEditorTest.anUntouchedAlbumArtistIsWrittenOnlyWhereTheFileHasOne "
  "TrackEditorTest.aSaveOfFieldsAndAPictureRewritesTheFileOnceWithThePictureAsPreviewed "
  "PROPERTIES LABELS \"browser;tags\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/trackdetail_tags_labels.cmake)

# The detail views under Qt Quick Test, offscreen.
zelto_add_quick_test(trackdetail_quick_tests LABEL browser MAIN Halvorine/music/DetailQuickTestMain.cpp
  QML Halvorine/music/qml-detail)
