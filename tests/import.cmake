zelto_add_test(import_tests LABEL browser
  SOURCES
    Halvorine/music/FolderImportControllerTest.cpp
    library/LibraryOpsSupport.cpp
  LIBS HalvorineControllers)
target_include_directories(import_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)

# The review sheet under Qt Quick Test, offscreen.
zelto_add_quick_test(import_quick_tests LABEL browser MAIN Halvorine/music/ImportQuickTestMain.cpp
  QML Halvorine/music/qml-import SOURCES library/LibraryOpsSupport.cpp)
