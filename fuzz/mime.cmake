# The MIME parser fuzzer. kvmime is built with coverage instrumentation here so that
# libFuzzer is guided by the parser's own branches.
target_compile_options(kvmime PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
kvmail_add_fuzzer(fuzz_mime_parser fuzz_mime_parser.cpp LIBS kvmime)

set(work ${CMAKE_CURRENT_BINARY_DIR}/mime-parser)
file(MAKE_DIRECTORY ${work}/artifacts ${work}/new)
file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/corpus/mime/ DESTINATION ${work}/corpus)
# Replays every stored finding once; new units would go to the first folder, never the sources.
add_test(NAME fuzz_mime_regressions
  COMMAND fuzz_mime_parser -runs=0 -artifact_prefix=${work}/artifacts/ ${work}/new
          ${PROJECT_SOURCE_DIR}/tests/data/fuzz-regressions/mime)
add_test(NAME fuzz_mime_run
  COMMAND fuzz_mime_parser -max_total_time=30 -timeout=2 -rss_limit_mb=2048
          -artifact_prefix=${work}/artifacts/ ${work}/corpus)
set_tests_properties(fuzz_mime_regressions fuzz_mime_run PROPERTIES WORKING_DIRECTORY ${work})
