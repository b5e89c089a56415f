// The uuencode transfer decoder (Content-Transfer-Encoding x-uuencode, uuencode, x-uue).
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Decodes the first uuencoded block of `text`: from its "begin MODE NAME" line (MODE octal) up
// to the "end" line or the end of the text. Each line's first character gives its byte count;
// "`" and " " both stand for zero, and characters a transport stripped from a line's end count
// as zero. Lines that cannot be uuencode (characters outside " ".."`"), blank lines and
// everything before "begin" or behind "end" are skipped. A text without a "begin" line is
// returned unchanged. `fileName`, when given, receives the NAME of the "begin" line (empty
// without one), for use as the attachment's name.
std::string UUDecode(std::string_view text, std::string* fileName = nullptr);

// Whether `text` holds a "begin" line, and its NAME, without decoding.
bool FindUUBegin(std::string_view text, std::string* fileName = nullptr);

// The same decode fed the text piece by piece (cut anywhere): the outputs of every Next and
// of End joined are UUDecode's for a text with a "begin" line. For one without, nothing
// comes out: the caller that wants the text unchanged finds that out first (FindUUBegin).
// Next replaces `out` with the piece's bytes; End with those of an unfinished last line.
class TUUDecoder {
 public:
  void Next(std::string_view piece, std::string& out);
  void End(std::string& out);
  bool Begun() const { return FBegun; }  // a "begin" line was met
  const std::string& FileName() const { return FFileName; }

 private:
  void Line(std::string_view line, std::string& out);
  std::string FLine;  // a line begun in an earlier piece
  std::string FFileName;
  bool FInBlock = false;
  bool FBegun = false;
  bool FDone = false;  // the "end" line was met
};

}  // namespace kv
