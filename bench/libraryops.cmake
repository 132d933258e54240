zelto_add_bench(scan_bench SOURCES ScanBench.cpp)
target_compile_definitions(scan_bench PRIVATE ZELTO_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
# For the header-only awaitTask helper.
target_include_directories(scan_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)

zelto_add_bench(gui_stall_bench SOURCES GuiStallBench.cpp)
target_compile_definitions(gui_stall_bench PRIVATE ZELTO_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
target_include_directories(gui_stall_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
