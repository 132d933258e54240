zelto_add_test(playlistscreens_tests LABEL playlistscreens
  SOURCES Halvorine/playlists/PlaylistScreensTest.cpp
  LIBS HalvorineControllers)

# The playlists screens in the main window under Qt Quick Test, offscreen.
zelto_add_quick_test(playlistscreens_quick_tests LABEL playlistscreens
  MAIN Halvorine/playlists/PlaylistsQuickTestMain.cpp QML Halvorine/playlists/qml)
