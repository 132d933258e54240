if(TARGET HalvorineControllers)
  zelto_add_bench(ripscreens_bench SOURCES RipScreenBench.cpp SyntheticLibrary.cpp LIBS HalvorineControllers)
  target_include_directories(ripscreens_bench PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
