zelto_add_test(import_tests LABEL browser
  SOURCES
    Halvorine/FolderImportControllerTest.cpp
    library/LibraryOpsSupport.cpp
  LIBS HalvorineControllers)
target_include_directories(import_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The review sheet under Qt Quick Test, offscreen.
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
add_executable(import_quick_tests ${CMAKE_SOURCE_DIR}/tests/Halvorine/ImportQuickTestMain.cpp
  ${CMAKE_SOURCE_DIR}/tests/library/LibraryOpsSupport.cpp)
target_include_directories(import_quick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)
target_link_libraries(import_quick_tests PRIVATE ZeltoTestSupport HalvorineViews HalvorineViewsplugin
  Qt6::QuickTest)
add_test(NAME import_quick_tests
  COMMAND import_quick_tests -input ${CMAKE_SOURCE_DIR}/tests/Halvorine/import_qml)
set_tests_properties(import_quick_tests PROPERTIES LABELS browser
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
