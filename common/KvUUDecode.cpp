/*
 * Turns uuencoded text back into bytes, one line at a time. Next cuts its input at LF and holds an
 * unfinished line in FLine; Line moves from looking for the begin line, through decoding, to done;
 * End hands over a last line that had no LF. UUDecode runs the same decoder over a whole text, so
 * both ways follow one set of rules.
 */
#include "KvUUDecode.h"

#include <algorithm>

namespace kv {

namespace {

bool IsUUChar(char c) {
  return c >= ' ' && c <= '`';
}

unsigned UUValue(char c) {
  // The mask folds "`" onto the blank: 0x60 - 0x20 = 0x40, which becomes 0.
  return static_cast<unsigned>(c - ' ') & 0x3F;
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// "begin MODE NAME" with an octal MODE; NAME may hold blanks.
bool ReadBeginLine(std::string_view line, std::string_view& name) {
  constexpr std::string_view kBegin = "begin ";
  if (!line.starts_with(kBegin)) return false;
  line.remove_prefix(kBegin.size());
  const std::size_t blank = line.find(' ');
  const std::string_view mode = line.substr(0, blank);
  if (mode.empty() ||
      !std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '7'; }))
    return false;
  name = blank == std::string_view::npos ? std::string_view() : TrimEnd(line.substr(blank + 1));
  return true;
}

// Appends the bytes of one encoded line; false (nothing appended) when it is not uuencode.
bool DecodeLine(std::string_view line, std::string& out) {
  if (line.empty() || !IsUUChar(line[0])) return false;
  const unsigned count = UUValue(line[0]);
  // A begun group of three bytes still takes four characters: count 45 gives 60, count 1 gives 4.
  const std::size_t chars = (count + 2) / 3 * 4;
  // Characters behind the counted ones, such as a checksum, are cut off here, before the alphabet
  // check can reject the line for them.
  const std::string_view data = line.substr(1, chars);
  if (!std::all_of(data.begin(), data.end(), IsUUChar)) return false;
  auto at = [&data](std::size_t i) { return i < data.size() ? UUValue(data[i]) : 0u; };
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < chars; i += 4) {
    // Four 6-bit values make three bytes: "0V%T" is 16, 54, 5, 52, together 0x436174, "Cat".
    const unsigned v = at(i) << 18 | at(i + 1) << 12 | at(i + 2) << 6 | at(i + 3);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
  }
  // Drops the padding of the last group: count 1 wrote three bytes and keeps one.
  out.resize(start + count);
  return true;
}

}  // namespace

void TUUDecoder::Line(std::string_view line, std::string& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!FInBlock) {
    std::string_view name;
    if (!ReadBeginLine(line, name)) return;
    FInBlock = true;
    FBegun = true;
    FFileName.assign(name);
  } else if (TrimEnd(line) == "end") {
    FInBlock = false;
    FDone = true;
  } else {
    // The result can be ignored: a rejected line has appended nothing, and the block goes on.
    DecodeLine(line, out);
  }
}

void TUUDecoder::Next(std::string_view piece, std::string& out) {
  out.clear();
  if (FDone) return;
  out.reserve(piece.size() / 4 * 3 + 64);
  std::size_t pos = 0;
  if (!FLine.empty()) {
    // The line begun in the piece before ends in this one.
    const std::size_t eol = piece.find('\n');
    if (eol == std::string_view::npos) {
      FLine.append(piece);
      return;
    }
    FLine.append(piece.substr(0, eol));
    const std::string line = std::move(FLine);
    // A moved-from string has no specified value, and Next takes an empty FLine to mean that no
    // line is open.
    FLine.clear();
    Line(line, out);
    pos = eol + 1;
  }
  while (pos < piece.size() && !FDone) {
    const std::size_t eol = piece.find('\n', pos);
    if (eol == std::string_view::npos) {
      FLine.assign(piece.substr(pos));
      return;
    }
    Line(piece.substr(pos, eol - pos), out);
    pos = eol + 1;
  }
}

void TUUDecoder::End(std::string& out) {
  out.clear();
  if (!FDone && !FLine.empty()) Line(FLine, out);
  FLine.clear();
}

bool FindUUBegin(std::string_view text, std::string* fileName) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view name;
    if (ReadBeginLine(line, name)) {
      if (fileName) fileName->assign(name);
      return true;
    }
  }
  if (fileName) fileName->clear();
  return false;
}

std::string UUDecode(std::string_view text, std::string* fileName) {
  TUUDecoder decoder;
  std::string out, rest;
  decoder.Next(text, out);
  // End clears its argument, so it needs a string other than `out`.
  decoder.End(rest);
  if (fileName) *fileName = decoder.FileName();
  // Begun decides, not an empty result, because a block may decode to no bytes.
  if (!decoder.Begun()) return std::string(text);
  out += rest;
  return out;
}

}  // namespace kv
