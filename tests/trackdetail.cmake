zelto_add_test(trackdetail_tests LABEL browser
  SOURCES
    Halvorine/TrackEditorControllerTest.cpp
  LIBS HalvorineControllers)
target_include_directories(trackdetail_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The detail views under Qt Quick Test, offscreen.
add_executable(trackdetail_quick_tests ${CMAKE_SOURCE_DIR}/tests/Halvorine/DetailQuickTestMain.cpp)
target_include_directories(trackdetail_quick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)
target_link_libraries(trackdetail_quick_tests PRIVATE ZeltoTestSupport HalvorineViews HalvorineViewsplugin
  Qt6::QuickTest)
add_test(NAME trackdetail_quick_tests
  COMMAND trackdetail_quick_tests -input ${CMAKE_SOURCE_DIR}/tests/Halvorine/qml-detail)
set_tests_properties(trackdetail_quick_tests PROPERTIES LABELS browser
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
