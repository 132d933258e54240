if(TARGET HalvorineControllers)
  # The window's models taking library and device changes.
  zelto_add_bench(model_change_bench SOURCES ModelChangeBench.cpp LIBS HalvorineControllers HalvorineViews HalvorineViewsplugin)
endif()
