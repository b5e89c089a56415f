# Fuzzer of the header-word decoding: RFC 2047 encoded words, RFC 2231 parameters and the
# charset conversion they go through.

# The MIME library again, instrumented for coverage, so the fuzzer is guided by its branches.
file(GLOB kvmime_headers_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/mime/*.cpp)
add_library(kvmime_headers_fuzzcov STATIC ${kvmime_headers_sources})
target_include_directories(kvmime_headers_fuzzcov PUBLIC ${PROJECT_SOURCE_DIR}/mime)
target_compile_options(kvmime_headers_fuzzcov PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
target_link_libraries(kvmime_headers_fuzzcov PUBLIC kvcommon_fuzzcov)
set_target_properties(kvmime_headers_fuzzcov PROPERTIES CXX_STANDARD 23)  # as kvmime

kvmail_add_fuzzer(fuzz_header_words fuzz_header_words.cpp LIBS kvmime_headers_fuzzcov)

set(work ${CMAKE_CURRENT_BINARY_DIR}/headers)
file(MAKE_DIRECTORY ${work}/artifacts ${work}/new)
file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/corpus/headers/ DESTINATION ${work}/corpus)
# Replays every stored finding once; new units would go to the first folder, never the sources.
add_test(NAME fuzz_header_words_regressions
  COMMAND fuzz_header_words -runs=0 -artifact_prefix=${work}/artifacts/ ${work}/new
          ${PROJECT_SOURCE_DIR}/tests/data/fuzz-regressions/headers)
add_test(NAME fuzz_header_words_run
  COMMAND fuzz_header_words -max_total_time=20 -timeout=2 -rss_limit_mb=2048
          -dict=${CMAKE_CURRENT_SOURCE_DIR}/mime.dict
          -artifact_prefix=${work}/artifacts/ ${work}/corpus)
set_tests_properties(fuzz_header_words_regressions fuzz_header_words_run
  PROPERTIES WORKING_DIRECTORY ${work})
