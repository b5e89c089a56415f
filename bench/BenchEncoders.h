// Encoders the benchmarks use to make their inputs, shaped like what mail clients write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::bench {

// Quoted-printable of text with CR LF line ends: line ends stay hard breaks, long lines get
// soft breaks, and bytes outside printable ASCII (and "=") are escaped.
inline std::string QuotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t col = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      col = 0;
      continue;
    }
    const bool plain = (c >= 33 && c <= 126 && c != '=') || c == ' ';
    const std::size_t width = plain ? 1 : 3;
    if (col + width > 75) {
      out += "=\r\n";
      col = 0;
    }
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    col += width;
  }
  return out;
}

}  // namespace kv::bench
