zelto_add_test(watcher_tests LABEL watcher SOURCES
  library/LibraryOpsSupport.cpp
  files/FolderWatcherTest.cpp)
