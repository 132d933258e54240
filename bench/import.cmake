if(TARGET HalvorineControllers AND TARGET ZeltoTestSupport)
  # The folder import's review of 10,000 files against 100,000 tracks, with
  # the longest GUI-thread stall.
  zelto_add_bench(import_bench SOURCES ImportBench.cpp SyntheticLibrary.cpp
    LIBS HalvorineViews HalvorineViewsplugin ZeltoTestSupport)
endif()
