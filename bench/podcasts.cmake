# The loopback server and the task runner come from the test support library.
if(TARGET ZeltoTestSupport)
  zelto_add_bench(podcast_bench SOURCES PodcastBench.cpp LIBS ZeltoTestSupport)
  zelto_add_bench(feed_memory_bench SOURCES FeedMemoryBench.cpp LIBS ZeltoTestSupport)
endif()
