zelto_add_test(playlists_tests LABEL playlists SOURCES
  playlists/SmartRuleEngineTest.cpp
  playlists/PlaylistExporterTest.cpp
  playlists/LibraryPlaylistOperationsTest.cpp)
