# Fuzzers of the text and codec utilities.
find_package(OpenSSL REQUIRED)

# The library again, instrumented for coverage, so the fuzzers are guided by its branches.
add_library(kvcommon_fuzzcov STATIC
  ${PROJECT_SOURCE_DIR}/common/KvClasses.cpp
  ${PROJECT_SOURCE_DIR}/common/KvEmailCommon.cpp
)
target_include_directories(kvcommon_fuzzcov PUBLIC ${PROJECT_SOURCE_DIR}/common)
target_compile_options(kvcommon_fuzzcov PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
set_target_properties(kvcommon_fuzzcov PROPERTIES CXX_STANDARD 23)  # as kvcommon

kvmail_add_fuzzer(fuzz_date fuzz_common_date.cpp LIBS kvcommon_fuzzcov)
kvmail_add_fuzzer(fuzz_codecs fuzz_common_codecs.cpp LIBS kvcommon_fuzzcov OpenSSL::Crypto)

foreach(name date codecs)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/common-${name})
  file(MAKE_DIRECTORY ${work}/artifacts ${work}/new)
  file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}/ DESTINATION ${work}/corpus)
  # Replays every stored finding once; new units would go to the first folder, never the sources.
  add_test(NAME fuzz_${name}_regressions
    COMMAND fuzz_${name} -runs=0 -artifact_prefix=${work}/artifacts/ ${work}/new
            ${PROJECT_SOURCE_DIR}/tests/data/fuzz-regressions/${name})
  add_test(NAME fuzz_${name}_run
    COMMAND fuzz_${name} -max_total_time=20 -timeout=2 -rss_limit_mb=2048
            -artifact_prefix=${work}/artifacts/ ${work}/corpus)
  set_tests_properties(fuzz_${name}_regressions fuzz_${name}_run PROPERTIES WORKING_DIRECTORY ${work})
endforeach()
