# Fuzzers of the text and codec utilities.
find_package(OpenSSL REQUIRED)

# The library again, instrumented for coverage, so the fuzzers are guided by its branches.
add_library(kvcommon_fuzzcov STATIC
  ${PROJECT_SOURCE_DIR}/common/KvFileBytes.cpp
  ${PROJECT_SOURCE_DIR}/common/KvStringList.cpp
  ${PROJECT_SOURCE_DIR}/common/KvEmailCommon.cpp
)
target_include_directories(kvcommon_fuzzcov PUBLIC ${PROJECT_SOURCE_DIR}/common)
target_compile_options(kvcommon_fuzzcov PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
set_target_properties(kvcommon_fuzzcov PROPERTIES CXX_STANDARD 23)  # as kvcommon

kvmail_add_fuzzer(fuzz_date fuzz_common_date.cpp LIBS kvcommon_fuzzcov)
kvmail_add_fuzzer(fuzz_codecs fuzz_common_codecs.cpp LIBS kvcommon_fuzzcov OpenSSL::Crypto)
# The byte-at-a-time readings of the decoding rules, shared with the unit tests.
target_include_directories(fuzz_codecs PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

kvmail_fuzz_tests(fuzz_date date date 20)
kvmail_fuzz_tests(fuzz_codecs codecs codecs 20)
