# Threading a whole mailbox (bench_threads); bench/search_bench.sh times searches as processes.
pkg_check_modules(KVBENCH_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
add_executable(bench_threads threads_bench.cpp)
target_link_libraries(bench_threads PRIVATE kvstore PkgConfig::KVBENCH_SQLITE3)
