# The loopback server and the task runner come from the test support library.
if(TARGET ZeltoTestSupport)
  zelto_add_bench(podcast_bench SOURCES PodcastBench.cpp LIBS ZeltoTestSupport)
endif()
