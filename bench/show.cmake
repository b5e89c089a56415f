# kvmail-cli show beside a GMime program that parses and decodes the same files; run by
# bench/show_bench.sh. The wall time and peak memory come from pop3_measure.
add_executable(gmime_peer ${CMAKE_CURRENT_SOURCE_DIR}/gmime_peer.c)
target_link_libraries(gmime_peer PRIVATE PkgConfig::GMIME)
# GMime's part tree and file names of one message, for bench/mime_peers.py.
add_executable(gmime_leaves ${CMAKE_CURRENT_SOURCE_DIR}/gmime_leaves.c)
target_link_libraries(gmime_leaves PRIVATE PkgConfig::GMIME)
add_executable(bench_measure ${CMAKE_CURRENT_SOURCE_DIR}/pop3_measure.c)
set_target_properties(gmime_peer gmime_leaves bench_measure PROPERTIES AUTOMOC OFF)
