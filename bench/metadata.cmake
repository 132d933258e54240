# Needs the tests' loopback server.
if(TARGET ZeltoTestSupport)
  zelto_add_bench(metadata_bench SOURCES MetadataBench.cpp LIBS ZeltoTestSupport)
endif()
