if(TARGET HalvorineControllers AND TARGET ZeltoTestSupport)
  # The application with fake discs and a prepared library, for
  # scripts/screenshots and startup_bench.
  add_executable(halvorine_harness ${CMAKE_SOURCE_DIR}/bench/ShellHarness.cpp ${CMAKE_SOURCE_DIR}/bench/SyntheticLibrary.cpp
    ${CMAKE_SOURCE_DIR}/bench/ImportHarness.cpp
    ${CMAKE_SOURCE_DIR}/bench/MaintenanceShots.cpp
    ${CMAKE_SOURCE_DIR}/bench/DeviceShots.cpp
    ${CMAKE_SOURCE_DIR}/bench/MusicShots.cpp
    ${CMAKE_SOURCE_DIR}/bench/PlaylistShots.cpp
    ${CMAKE_SOURCE_DIR}/bench/PodcastShots.cpp
    ${CMAKE_SOURCE_DIR}/bench/RipScreenDemo.cpp)
  target_include_directories(halvorine_harness PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(halvorine_harness PRIVATE HalvorineViews HalvorineViewsplugin)
  # The maintenance shots and the rip screen's states answer for MusicBrainz with the tests' loopback server.
  target_link_libraries(halvorine_harness PRIVATE ZeltoTestSupport)

  # The first-tiles shot of scripts/screenshots, offscreen.
  add_test(NAME harness_first_tiles_shot
    COMMAND ${CMAKE_SOURCE_DIR}/tests/shell/first_tiles_shot.sh $<TARGET_FILE:halvorine_harness>)
  set_tests_properties(harness_first_tiles_shot PROPERTIES LABELS shell TIMEOUT 300)

  zelto_add_bench(startup_bench SOURCES StartupBench.cpp)
  add_dependencies(startup_bench halvorine_harness)
  target_compile_definitions(startup_bench PRIVATE ZELTO_HARNESS="$<TARGET_FILE:halvorine_harness>")
endif()
