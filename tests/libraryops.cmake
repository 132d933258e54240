zelto_add_test(libraryops_tests LABEL libraryops SOURCES
  library/LibraryOpsSupport.cpp
  files/FolderScanTest.cpp
  library/LibraryTrackOperationsTest.cpp
  library/LibraryOrganizeTest.cpp
  library/ReconcileTest.cpp)
