if(TARGET HalvorineControllers)
  zelto_add_bench(browser_bench SOURCES BrowserBench.cpp MusicShots.cpp LIBS HalvorineViews HalvorineViewsplugin)
  target_compile_definitions(browser_bench PRIVATE ZELTO_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
endif()
