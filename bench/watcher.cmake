zelto_add_bench(watch_bench SOURCES WatchBench.cpp)
target_compile_definitions(watch_bench PRIVATE ZELTO_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
