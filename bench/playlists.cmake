zelto_add_bench(playlist_bench SOURCES PlaylistBench.cpp)
