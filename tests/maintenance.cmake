zelto_add_test(maintenance_tests LABEL browser
  SOURCES
    Halvorine/MaintenanceControllerTest.cpp
    Halvorine/AlbumRefetchControllerTest.cpp
    library/LibraryOpsSupport.cpp
  LIBS HalvorineControllers)

# The maintenance screen and the re-fetch sheet under Qt Quick Test, offscreen.
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
add_executable(maintenance_quick_tests ${CMAKE_SOURCE_DIR}/tests/Halvorine/MaintenanceQuickTestMain.cpp
  ${CMAKE_SOURCE_DIR}/tests/library/LibraryOpsSupport.cpp)
target_include_directories(maintenance_quick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/Halvorine)
target_link_libraries(maintenance_quick_tests PRIVATE ZeltoTestSupport HalvorineViews HalvorineViewsplugin
  Qt6::QuickTest)
add_test(NAME maintenance_quick_tests
  COMMAND maintenance_quick_tests -input ${CMAKE_SOURCE_DIR}/tests/Halvorine/maintenance)
set_tests_properties(maintenance_quick_tests PROPERTIES LABELS browser
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
