# The MIME parser fuzzer. kvmime is built with coverage instrumentation here so that
# libFuzzer is guided by the parser's own branches.
target_compile_options(kvmime PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
kvmail_add_fuzzer(fuzz_mime_parser fuzz_mime_parser.cpp LIBS kvmime)

kvmail_fuzz_tests(fuzz_mime_parser mime mime 30 DICT mime.dict)
