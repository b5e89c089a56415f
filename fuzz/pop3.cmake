# Fuzzer of the POP3 reply framing (Qt-free, so it builds without the component).

# The framing library instrumented for coverage, so the fuzzer is guided by its branches.
target_compile_options(kvpop3proto PRIVATE -fsanitize=fuzzer-no-link,address,undefined)

kvmail_add_fuzzer(fuzz_pop3_framing ${CMAKE_CURRENT_LIST_DIR}/fuzz_pop3_framing.cpp
                  LIBS kvpop3proto)

set(_pop3_work ${CMAKE_CURRENT_BINARY_DIR}/pop3-framing)
file(MAKE_DIRECTORY ${_pop3_work}/artifacts ${_pop3_work}/new)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/corpus/pop3/ DESTINATION ${_pop3_work}/corpus)
# Replays every stored finding once; new units would go to the first folder, never the sources.
add_test(NAME fuzz_pop3_framing_regressions
  COMMAND fuzz_pop3_framing -runs=0 -artifact_prefix=${_pop3_work}/artifacts/ ${_pop3_work}/new
          ${PROJECT_SOURCE_DIR}/tests/data/fuzz-regressions/pop3)
add_test(NAME fuzz_pop3_framing_run
  COMMAND fuzz_pop3_framing -max_total_time=20 -timeout=2 -rss_limit_mb=2048
          -dict=${CMAKE_CURRENT_LIST_DIR}/pop3.dict
          -artifact_prefix=${_pop3_work}/artifacts/ ${_pop3_work}/corpus)
set_tests_properties(fuzz_pop3_framing_regressions fuzz_pop3_framing_run
                     PROPERTIES WORKING_DIRECTORY ${_pop3_work})
