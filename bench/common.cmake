# Benchmarks of the decoders and MD5, each beside its peers on the same input.
find_package(OpenSSL REQUIRED)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)

add_executable(bench_common common_codecs.cpp)
target_link_libraries(bench_common PRIVATE kvcommon benchmark::benchmark OpenSSL::Crypto
                                           PkgConfig::GMIME)
