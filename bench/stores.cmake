zelto_add_bench(store_bench SOURCES StoreBench.cpp SyntheticLibrary.cpp)
