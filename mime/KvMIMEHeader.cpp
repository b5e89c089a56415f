// TKvMIMEHeader and ReadBoundary.
#include <cstdint>

#include "KvMIMEHeaderCodec.h"
#include "KvMIMEParser.h"

namespace kv {

namespace {

bool ContinuesField(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string_view::npos || eq == 0) return true;
  return entry.front() == '\t' || entry.front() == ' ';
}

// A display name in double quotes loses them (and its backslash escapes).
std::string Unquote(std::string_view s) {
  s = Trim(s);
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
  std::string out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '\\' && i + 2 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

std::uint32_t NameHash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return h;
}

}  // namespace

void TKvMIMEHeader::AddField(std::string entry, std::size_t nameLength) {
  // Hashed while the entry is at hand, when the index is up to date.
  if (FNameHashes.size() == FFields.Lines.size())
    FNameHashes.push_back(NameHash(std::string_view(entry).substr(0, nameLength)));
  FFields.Add(std::move(entry));
}

long TKvMIMEHeader::IndexOfName(std::string_view name) const {
  const auto& lines = FFields.Lines;
  if (FNameHashes.size() > lines.size()) FNameHashes.clear();
  // Entries are appended by the parser: hash the new ones only.
  for (std::size_t i = FNameHashes.size(); i < lines.size(); ++i)
    FNameHashes.push_back(NameHash(TStringList::NameOf(lines[i])));
  const std::uint32_t h = NameHash(name);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (FNameHashes[i] != h) continue;
    const std::string_view line = lines[i];
    if (line.find('=') != std::string_view::npos && SameText(TStringList::NameOf(line), name))
      return static_cast<long>(i);
  }
  return -1;
}

std::string TKvMIMEHeader::GetFieldValue(std::string_view name) const {
  const long index = IndexOfName(name);
  if (index < 0) return {};
  const auto& lines = FFields.Lines;
  std::string result(TStringList::ValueOf(lines[static_cast<std::size_t>(index)]));
  for (std::size_t i = static_cast<std::size_t>(index) + 1; i < lines.size(); ++i) {
    if (!ContinuesField(lines[i])) break;
    result += "\r\n";
    result += lines[i];
  }
  return result;
}

std::string TKvMIMEHeader::GetContentType() const {
  return GetFieldValue("Content-Type");
}

TDateTime TKvMIMEHeader::GetDate() const {
  const std::string value = GetFieldValue("Date");
  if (value.empty()) return LocalNow();
  return ParseMailDate(value);
}

std::string TKvMIMEHeader::AddressOf(std::string_view field, bool utf8) const {
  const std::string raw = GetFieldValue(field);
  const std::string unfolded = utf8 ? Unfold(raw) : std::string();
  const std::string_view v = Trim(utf8 ? std::string_view(unfolded) : std::string_view(raw));
  const std::string charset = utf8 ? GetCharset() : std::string();
  if (v.find(' ') == std::string_view::npos)
    return utf8 ? HeaderBytesToUtf8(v, charset) : std::string(v);
  const std::string_view display = v.substr(0, v.find('<'));
  const std::string address = "<" + GetTextBetween(v, "<", ">") + ">";
  TDecodedText name = DecodeEncodedWords(Unquote(display), TUnknownWord::Keep, charset);
  std::string shown;
  if (name.HadWord)
    shown = utf8 ? std::move(name.Utf8) : std::move(name.Bytes);
  else
    shown = utf8 ? HeaderBytesToUtf8(display, charset) : std::string(display);
  return shown + " " + (utf8 ? HeaderBytesToUtf8(address, charset) : address);
}

std::string TKvMIMEHeader::GetFrom() const {
  return AddressOf("From", false);
}
std::string TKvMIMEHeader::GetTo() const {
  return AddressOf("To", false);
}
std::string TKvMIMEHeader::GetFromUtf8() const {
  return AddressOf("From", true);
}
std::string TKvMIMEHeader::GetToUtf8() const {
  return AddressOf("To", true);
}

std::string TKvMIMEHeader::GetSubject() const {
  const std::string value = GetFieldValue("Subject");
  if (value.empty()) return {};
  return DecodeEncodedWords(Trim(value), TUnknownWord::EncodedText).Bytes;
}

std::string TKvMIMEHeader::GetSubjectUtf8() const {
  const std::string value = Unfold(GetFieldValue("Subject"));
  if (value.empty()) return {};
  return DecodeEncodedWords(Trim(value), TUnknownWord::EncodedText, GetCharset()).Utf8;
}

std::string TKvMIMEHeader::GetCharset() const {
  TMIMEParam p;
  return FindParam(GetContentType(), "charset", p) ? p.Value : std::string();
}

std::string ReadBoundary(std::string_view contentTypeValue) {
  TMIMEParam p;
  if (!FindParam(contentTypeValue, "boundary", p) || Trim(p.Value).empty())
    throw EMIMEError(kNoBoundaryText);
  return "--" + p.Value;
}

}  // namespace kv
