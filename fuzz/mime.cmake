# The MIME parser fuzzer.
kvmail_add_fuzzer(fuzz_mime_parser fuzz_mime_parser.cpp LIBS kvmime_fuzzcov)

kvmail_fuzz_tests(fuzz_mime_parser mime mime 30 DICT mime.dict)
