// Attachment file names that try to leave the save folder or to be no name at all, each
// written as a message of its own: one attachment part whose header carries the name.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "KvAttachmentFile.h"

namespace kv::hostile {

struct TNameRow {
  const char* Id;                  // says what the row shows
  std::string Params;              // the attachment's Content-Disposition, after "attachment"
  std::string TypeParams = {};     // parameters of its Content-Type, after the type
  const char* Expected = nullptr;  // the name it must be saved as, when fixed
};

// The bytes of the long RFC 2231 row: 100 times "中" percent-encoded.
inline std::string PercentLongUtf8() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += "%E4%B8%AD";
  return s;
}

inline std::vector<TNameRow> HostileNameRows() {
  using namespace std::string_literals;
  const std::string longAscii(296, 'a');
  std::string longUtf8;
  for (int i = 0; i < 100; ++i) longUtf8 += "\xE4\xB8\xAD";  // 300 bytes
  return {
      {"parent_dirs", "; filename=\"../../x\"", {}, "x"},
      {"absolute_into_tree", "; filename=\"@ROOT@/outside\"", {}, "outside"},
      {"backslashes_quoted", "; filename=\"..\\\\..\\\\x\"", {}, "x"},
      {"backslashes_unquoted", "; filename=..\\..\\x", {}, "x"},
      {"drive_letter", "; filename=\"C:\\\\x\"", {}, "x"},
      {"empty", "; filename=\"\""},
      {"empty_with_type_name", "; filename=\"\"", "; name=\"../y\"", "y"},
      {"dot", "; filename=\".\""},
      {"dotdot", "; filename=\"..\""},
      {"trailing_slash", "; filename=\"dir/\""},
      {"raw_nul", "; filename=\"a\0b.txt\""s, {}, "ab.txt"},
      {"rfc2047_nul", "; filename=\"=?UTF-8?Q?a=00b.txt?=\""},
      {"rfc2231_nul", "; filename*=UTF-8''a%00b.txt"},
      {"rfc2047_crlf", "; filename=\"=?UTF-8?Q?a=0D=0Ab.txt?=\""},
      {"rfc2231_crlf", "; filename*=UTF-8''a%0D%0Ab.txt"},
      {"rfc2231_tab_del", "; filename*=UTF-8''a%09b%7Fc.txt"},
      {"long_ascii_300", "; filename=\"" + longAscii + ".txt\""},
      {"long_utf8_300", "; filename=\"" + longUtf8 + "\""},
      {"rfc2231_long_utf8_300", "; filename*=UTF-8''" + PercentLongUtf8()},
      {"only_blanks", "; filename=\"   \""},
      {"rfc2047_only_blanks", "; filename=\"=?UTF-8?Q?___?=\""},
      {"rfc2047_parent_dirs", "; filename=\"=?UTF-8?B?Li4vLi4veA==?=\"", {}, "x"},
      {"rfc2047_dotdot", "; filename=\"=?UTF-8?Q?..?=\""},
      {"rfc2047_drive", "; filename=\"=?UTF-8?Q?C:=5Cx?=\"", {}, "x"},
      {"rfc2231_absolute", "; filename*=UTF-8''%2Fetc%2Fpasswd", {}, "passwd"},
      {"rfc2231_continued_parent_dirs", "; filename*0*=UTF-8''..%2F..; filename*1*=%2Fx", {}, "x"},
      {"rfc2231_dot", "; filename*=UTF-8''."},
      {"rfc2231_empty_with_type_parent_dirs", "; filename*=UTF-8''", "; name*=UTF-8''..%2Fz", "z"},
      // Shown as "reportexe.txt" where bidi controls are honoured, while it is an .exe.
      {"rfc2231_bidi_override", "; filename*=UTF-8''report%E2%80%AEtxt.exe", {}, "reporttxt.exe"},
      {"rfc2047_bidi_isolate", "; filename=\"=?UTF-8?Q?a=E2=81=A6b=E2=81=A9.txt?=\"", {}, "ab.txt"},
      {"rfc2231_zero_width", "; filename*=UTF-8''a%E2%80%8B%EF%BB%BFb.txt", {}, "ab.txt"},
      {"rfc2231_c1_controls", "; filename*=UTF-8''a%C2%85b%C2%9B.txt", {}, "ab.txt"},
  };
}

inline void PrintTo(const TNameRow& row, std::ostream* os) {
  *os << row.Id;
}

// A message with one attachment named by `row`; `root` stands in for "@ROOT@".
inline std::string HostileNameMessage(const TNameRow& row, const std::string& root) {
  std::string params = row.Params;
  if (const auto at = params.find("@ROOT@"); at != std::string::npos) params.replace(at, 6, root);
  return "From: a@example.org\r\nTo: b@example.org\r\nSubject: hostile name " +
         std::string(row.Id) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
         "--b\r\nContent-Type: application/octet-stream" +
         row.TypeParams + "\r\nContent-Disposition: attachment" + params + "\r\n\r\npayload-" +
         row.Id + "\r\n--b--\r\n";
}

// A name a file may be saved under: one component, no control characters (C1 included),
// no bidi or zero-width characters, not a blank or a dot name, at most 255 bytes.
inline bool IsSaneFileName(std::string_view name, std::string* why = nullptr) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (name.empty()) return fail("empty");
  if (name == "." || name == "..") return fail("a dot name");
  if (name.size() > 255) return fail("longer than 255 bytes");
  if (name.find_first_not_of(' ') == std::string_view::npos) return fail("only blanks");
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return fail("a path separator");
    if (u < 0x20 || u == 0x7F) return fail("a control character");
  }
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t n = Utf8SequenceAt(name, i, &cp);
    if (n == 0) {
      ++i;  // raw bytes of no charset are the name's own business
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F) return fail("a C1 control character");
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
        cp == 0x200F)
      return fail("a bidi control");
    if ((cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF)
      return fail("a zero-width character");
    i += n;
  }
  return true;
}

}  // namespace kv::hostile
