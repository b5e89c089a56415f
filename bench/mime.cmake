# MIME parsing: our parser beside GMime 3 (a benchmark-only dependency) on generated messages.
# bench/mime_bench.sh writes the messages into the build folder and runs everything.
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
add_executable(mime_gen ${CMAKE_CURRENT_SOURCE_DIR}/mime_gen.cpp)
add_executable(bench_mime ${CMAKE_CURRENT_SOURCE_DIR}/mime_parse.cpp)
target_link_libraries(bench_mime PRIVATE kvmime benchmark::benchmark PkgConfig::GMIME)
set_target_properties(mime_gen bench_mime PROPERTIES AUTOMOC OFF)
