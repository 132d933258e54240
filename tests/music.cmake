zelto_add_test(browser_tests LABEL browser
  SOURCES
    Halvorine/music/TrackTableModelTest.cpp
    Halvorine/music/AlbumGroupModelTest.cpp
    Halvorine/shell/ArtworkImageProviderTest.cpp
    tags/ArtworkBudgetTest.cpp
    tags/TagFileInspector.cpp
  LIBS HalvorineControllers)
target_include_directories(browser_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The music screen under Qt Quick Test, offscreen, with the shell's setup.
zelto_add_quick_test(browser_quick_tests LABEL browser MAIN Halvorine/QuickTestMain.cpp QML Halvorine/music/qml-music)
