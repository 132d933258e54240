# FFmpeg and Chromaprint are loaded on first use: no start maps them, and a
# library that can't be loaded fails only the work that needed it.
zelto_add_test(media_libraries_tests LABEL media SOURCES
  platform/MediaLibrariesTest.cpp)
set(ZELTO_START_BINARIES $<TARGET_FILE:halvorine> $<TARGET_FILE:halvorine-store-check>)
add_dependencies(media_libraries_tests halvorine halvorine-store-check)
# The harness (bench/shell.cmake) is the application with a prepared library.
if(ZELTO_BUILD_BENCH AND TARGET HalvorineControllers)
  list(APPEND ZELTO_START_BINARIES $<TARGET_FILE:halvorine_harness>)
  add_dependencies(media_libraries_tests halvorine_harness)
endif()
list(JOIN ZELTO_START_BINARIES ":" ZELTO_START_BINARIES)
target_compile_definitions(media_libraries_tests PRIVATE ZELTO_START_BINARIES="${ZELTO_START_BINARIES}")
