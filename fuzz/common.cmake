# Fuzzers of the text and codec utilities.
find_package(OpenSSL REQUIRED)

kvmail_add_fuzzer(fuzz_date fuzz_common_date.cpp LIBS kvcommon_fuzzcov)
kvmail_add_fuzzer(fuzz_codecs fuzz_common_codecs.cpp LIBS kvcommon_fuzzcov OpenSSL::Crypto)
# The byte-at-a-time readings of the decoding rules, shared with the unit tests.
target_include_directories(fuzz_codecs PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

kvmail_fuzz_tests(fuzz_date date date 20)
kvmail_fuzz_tests(fuzz_codecs codecs codecs 20)
