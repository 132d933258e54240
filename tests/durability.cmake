zelto_add_test(durability_tests LABEL durability SOURCES
  platform/SafeFileWriterTest.cpp
  platform/FileModeTest.cpp
  durability/StaleTemporariesTest.cpp
  durability/LibraryFileDurabilityTest.cpp
  durability/DecodingAndDiscTest.cpp
  durability/OrganizeDurabilityTest.cpp
  library/LibraryOpsSupport.cpp)

# Store files: full disk, nesting limit, a start that stopped while reading.
zelto_add_test(store_durability_tests LABEL durability SOURCES
  stores/StoreDurabilityTest.cpp)
add_dependencies(store_durability_tests halvorine-store-check)
target_compile_definitions(store_durability_tests PRIVATE ZELTO_STORE_CHECK="$<TARGET_FILE:halvorine-store-check>")
