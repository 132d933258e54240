if(TARGET HalvorineControllers)
  # The window's models taking library and device changes.
  zelto_add_bench(model_change_bench SOURCES ModelChangeBench.cpp LIBS HalvorineControllers HalvorineViews HalvorineViewsplugin)
endif()
if(TARGET HalvorineControllers)
  # The music and playlist screens taking a user's action over a large library.
  zelto_add_bench(browse_stall_bench SOURCES BrowseStallBench.cpp LIBS HalvorineControllers)
endif()
