// TKvMIMEHeader and ReadBoundary.
#include <cstdint>

#include "KvAddress.h"
#include "KvMIMEHeaderCodec.h"
#include "KvMIMEParser.h"
#include "KvPartHeaderScan.h"

namespace kv {

namespace {

bool ContinuesField(const TFieldList& fields, std::size_t i) {
  if (!fields.HasEquals(i) || fields.Name(i).empty()) return true;
  return fields.Front(i) == '\t' || fields.Front(i) == ' ';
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

void TKvMIMEHeader::AddField(std::string_view line, std::size_t colon) {
  FFields.AddLine(line, colon);
  HashLast();
}

void TKvMIMEHeader::AddContinuation(std::string_view text, std::string_view bytes) {
  FFields.AddContinuation(text, bytes);
  HashLast();
}

void TKvMIMEHeader::HashLast() {
  // Hashed while the entry is at hand, when the index is up to date.
  if (FNameHashes.size() + 1 == FFields.Count())
    FNameHashes.push_back(NameHash(FFields.Name(FFields.Count() - 1)));
}

long TKvMIMEHeader::IndexOfName(std::string_view name) const {
  const std::size_t count = FFields.Count();
  if (FNameHashes.size() > count) FNameHashes.clear();
  // Entries are appended by the parser: hash the new ones only.
  for (std::size_t i = FNameHashes.size(); i < count; ++i)
    FNameHashes.push_back(NameHash(FFields.Name(i)));
  const std::uint32_t h = NameHash(name);
  for (std::size_t i = 0; i < count; ++i) {
    if (FNameHashes[i] != h) continue;
    if (FFields.HasEquals(i) && SameText(FFields.Name(i), name)) return static_cast<long>(i);
  }
  return -1;
}

std::string TKvMIMEHeader::GetFieldValue(std::string_view name) const {
  const long index = IndexOfName(name);
  if (index < 0) return {};
  std::string result(FFields.Value(static_cast<std::size_t>(index)));
  for (std::size_t i = static_cast<std::size_t>(index) + 1; i < FFields.Count(); ++i) {
    if (!ContinuesField(FFields, i)) break;
    result += "\r\n";
    result += FFields.Entry(i);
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
  if (utf8) return ReadAddressField(GetFieldValue(field), GetCharset()).Text;
  const std::string raw = GetFieldValue(field);
  const std::string_view v = Trim(raw);
  // The byte form splits the first address as it always did: a value without a blank as
  // is, else the text in front of the first "<" and the text between it and ">".
  if (v.find(' ') == std::string_view::npos) return std::string(v);
  const std::string_view display = v.substr(0, v.find('<'));
  const std::string address = "<" + GetTextBetween(v, "<", ">") + ">";
  TDecodedText name = DecodeEncodedWords(Unquote(display), TUnknownWord::Keep);
  const std::string shown = name.HadWord ? std::move(name.Bytes) : std::string(display);
  return shown + " " + address;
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
  std::string line = BoundaryLineOf(contentTypeValue);
  if (line.empty()) throw EMIMEError(kNoBoundaryText);
  return line;
}

}  // namespace kv
