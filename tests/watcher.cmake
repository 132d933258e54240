zelto_add_test(watcher_tests LABEL watcher SOURCES
  library/LibraryOpsSupport.cpp
  library/FolderWatcherTest.cpp)
