// Fast paths for the large bodies of a message: reading a file into memory and base64
// decoding. Results are those of ReadFileBytes and B64Decode.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Same bytes as B64Decode: characters outside the alphabet are skipped, groups run on
// across them, a short last group gives the whole bytes it holds.
std::string DecodeBase64Body(std::string_view text);

// Same bytes as QPDecode.
std::string DecodeQuotedPrintableBody(std::string_view text);

// Every CR in `text` is followed by LF and every LF follows a CR.
bool AllBreaksCrLf(std::string_view text);

// The whole file; raises std::runtime_error "cannot open FILE: reason". With
// `textLength`, also where the first NUL byte stands (the size when there is none).
std::string ReadMessageFile(const std::string& path, std::size_t* textLength = nullptr);

// Asks for huge pages on a large buffer before it is first written (fewer page faults).
void AdviseLargeBuffer(void* data, std::size_t size);

}  // namespace kv
