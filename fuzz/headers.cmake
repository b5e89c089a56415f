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

kvmail_fuzz_tests(fuzz_header_words headers headers 20 DICT mime.dict)
