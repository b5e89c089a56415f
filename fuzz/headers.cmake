# Fuzzer of the header-word decoding: RFC 2047 encoded words, RFC 2231 parameters and the
# charset conversion they go through.
kvmail_add_fuzzer(fuzz_header_words fuzz_header_words.cpp LIBS kvmime_fuzzcov)

kvmail_fuzz_tests(fuzz_header_words headers headers 20 DICT mime.dict)
