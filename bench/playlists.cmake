zelto_add_bench(playlist_bench SOURCES PlaylistBench.cpp)
if(TARGET HalvorineControllers)
  # The smart-playlist editor's keystroke over a large library.
  target_link_libraries(playlist_bench PRIVATE HalvorineControllers)
endif()
