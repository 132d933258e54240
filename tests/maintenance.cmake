zelto_add_test(maintenance_tests LABEL browser
  SOURCES
    Halvorine/maintenance/MaintenanceControllerTest.cpp
    Halvorine/music/AlbumRefetchControllerTest.cpp
    library/LibraryOpsSupport.cpp
  LIBS HalvorineControllers)

# The maintenance screen and the re-fetch sheet under Qt Quick Test, offscreen.
zelto_add_quick_test(maintenance_quick_tests LABEL browser MAIN Halvorine/maintenance/MaintenanceQuickTestMain.cpp
  QML Halvorine/maintenance/qml SOURCES library/LibraryOpsSupport.cpp)
