# Fuzzer of the POP3 reply framing (Qt-free, so it builds without the component).
kvmail_add_fuzzer(fuzz_pop3_framing ${CMAKE_CURRENT_LIST_DIR}/fuzz_pop3_framing.cpp
                  LIBS kvpop3proto_fuzzcov)

kvmail_fuzz_tests(fuzz_pop3_framing pop3 pop3 20 DICT pop3.dict)
