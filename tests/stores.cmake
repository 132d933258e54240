zelto_add_test(stores_tests LABEL stores SOURCES
  stores/StoreCodecTest.cpp
  stores/LibraryStoresTest.cpp
  library/LibraryChangesTest.cpp
  stores/StoreCrashTest.cpp
  stores/LibraryKillTest.cpp
  library/LibraryOpsSupport.cpp
  records/TrackSignatureTest.cpp
  records/CompactOptionalTest.cpp
  records/RecordListTest.cpp)

# Saves the library over and over until the crash test kills it.
add_executable(store_kill_helper ${CMAKE_SOURCE_DIR}/tests/stores/StoreKillHelper.cpp)
target_link_libraries(store_kill_helper PRIVATE ZeltoCore)
add_dependencies(stores_tests store_kill_helper)
target_compile_definitions(stores_tests PRIVATE ZELTO_STORE_KILL_HELPER="$<TARGET_FILE:store_kill_helper>")

# Starts a Library, and organises its files, until the kill tests kill it.
add_executable(library_kill_helper ${CMAKE_SOURCE_DIR}/tests/stores/LibraryKillHelper.cpp)
target_link_libraries(library_kill_helper PRIVATE ZeltoCore)
add_dependencies(stores_tests library_kill_helper)
target_compile_definitions(stores_tests PRIVATE ZELTO_LIBRARY_KILL_HELPER="$<TARGET_FILE:library_kill_helper>")

# The store checker the application runs after starts kept stopping.
add_dependencies(stores_tests halvorine-store-check)
add_dependencies(library_kill_helper halvorine-store-check)
target_compile_definitions(stores_tests PRIVATE ZELTO_STORE_CHECK="$<TARGET_FILE:halvorine-store-check>")
target_compile_definitions(library_kill_helper PRIVATE ZELTO_STORE_CHECK="$<TARGET_FILE:halvorine-store-check>")
