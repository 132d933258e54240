zelto_add_bench(sync_bench SOURCES SyncBench.cpp LIBS HalvorineControllers)
# For the header-only awaitTask helper.
target_include_directories(sync_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
