// Small helpers for the MIME tests: messages written as lines.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "KvMIMEParser.h"

namespace kv::test {

// Lines joined with CR LF, each one ended.
inline std::string Crlf(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (std::string_view l : lines) {
    s += l;
    s += "\r\n";
  }
  return s;
}

// A part whose lines are `lines`, parsed once, as the multipart split hands them over.
template <class T>
std::unique_ptr<T> ParsedPart(std::initializer_list<std::string_view> lines) {
  auto part = std::make_unique<T>();
  for (std::string_view l : lines) part->FLines.Add(l);
  part->Parse();
  return part;
}

inline TKvMimeMulPart* AsMul(TKvMIMEPart* p) {
  return dynamic_cast<TKvMimeMulPart*>(p);
}
inline TKvMIMETextPart* AsText(TKvMIMEPart* p) {
  return dynamic_cast<TKvMIMETextPart*>(p);
}
inline TKvMIMEStreamPart* AsStream(TKvMIMEPart* p) {
  return dynamic_cast<TKvMIMEStreamPart*>(p);
}

}  // namespace kv::test
