# Each engine folder includes only the folders below it.
add_test(NAME LayersIncludeOnlyBelow
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/layers/check_layers.py ${CMAKE_SOURCE_DIR}/ZeltoCore)
set_tests_properties(LayersIncludeOnlyBelow PROPERTIES LABELS layers)
