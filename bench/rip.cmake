zelto_add_bench(rip_bench SOURCES RipBench.cpp)
