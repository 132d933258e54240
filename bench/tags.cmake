zelto_add_bench(tag_bench SOURCES TagBench.cpp)
target_compile_definitions(tag_bench PRIVATE ZELTO_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
