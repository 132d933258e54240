zelto_add_bench(dupes_bench SOURCES DupesBench.cpp)
