zelto_add_test(browser_tests LABEL browser
  SOURCES
    Halvorine/TrackTableModelTest.cpp
    Halvorine/AlbumGroupModelTest.cpp
    Halvorine/ArtworkImageProviderTest.cpp
    library/ArtworkBudgetTest.cpp
    library/TagFileInspector.cpp
  LIBS HalvorineControllers)
target_include_directories(browser_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The music screen under Qt Quick Test, offscreen, with the shell's setup.
add_executable(browser_quick_tests ${CMAKE_SOURCE_DIR}/tests/Halvorine/QuickTestMain.cpp)
target_include_directories(browser_quick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)
target_link_libraries(browser_quick_tests PRIVATE ZeltoTestSupport HalvorineViews HalvorineViewsplugin
  Qt6::QuickTest)
add_test(NAME browser_quick_tests
  COMMAND browser_quick_tests -input ${CMAKE_SOURCE_DIR}/tests/Halvorine/qml-music)
set_tests_properties(browser_quick_tests PROPERTIES LABELS browser
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
