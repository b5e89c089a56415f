// Header words: RFC 2047 encoded words and RFC 2231 parameters, with charset conversion.
// Input: a charset name, a newline, then header text. The text goes through every public
// decoding function; every UTF-8 result must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "KvAddress.h"
#include "KvCharset.h"
#include "KvMIMEHeaderCodec.h"
#include "KvMIMEParser.h"

namespace {

void CheckUtf8(const std::string& s, const char* what) {
  if (!kv::IsValidUtf8(s)) {
    std::fprintf(stderr, "%s gave invalid UTF-8 (%zu bytes)\n", what, s.size());
    std::abort();
  }
}

void Params(std::string_view text) {
  int checked = 0;
  for (const kv::TMIMEParam& p : kv::ParseParams(text)) {
    // A few lookups are enough; one per parameter would make long inputs quadratic.
    if (++checked > 4) break;
    CheckUtf8(kv::ToUtf8(p.Value, p.Charset), "ToUtf8(param)");
    kv::TMIMEParam found;
    if (!kv::FindParam(text, p.Name, found)) {
      std::fprintf(stderr, "FindParam misses parameter '%s' that ParseParams gave\n",
                   p.Name.c_str());
      std::abort();
    }
  }
  kv::ParseParamPiece(text);
  kv::ValueHead(text);
  kv::MediaTypeOf(text);
  kv::TMIMEParam out;
  kv::FindParam(text, "filename", out);
  kv::FindParam(text, "name", out, false);
  kv::TKvMIMEStreamPart::DecodeParamValue(text);
  try {
    kv::ReadBoundary(text);
  } catch (const kv::EMIMEError&) {
    // No boundary parameter: the documented outcome.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view charset =
      nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
  const std::string_view text = nl == std::string_view::npos ? input : input.substr(nl + 1);

  CheckUtf8(kv::ToUtf8(text, charset), "ToUtf8");
  kv::IsKnownCharset(charset);

  for (kv::TUnknownWord mode : {kv::TUnknownWord::Keep, kv::TUnknownWord::EncodedText}) {
    const kv::TDecodedText d = kv::DecodeEncodedWords(text, mode, charset);
    CheckUtf8(d.Utf8, "DecodeEncodedWords");
  }
  const std::string unfolded = kv::Unfold(text);
  Params(unfolded);
  kv::TextCharset(charset, true, text);

  // Every mailbox the address reader gives has an address; all of it is UTF-8, and the
  // field's text is the list's shown form.
  const kv::TAddressField field = kv::ReadAddressField(text, charset);
  for (const kv::TMailAddress& a : field.Addresses) {
    if (a.address.empty()) {
      std::fprintf(stderr, "ParseAddressList gave a mailbox without an address\n");
      std::abort();
    }
    CheckUtf8(a.name, "address name");
    CheckUtf8(a.address, "address");
  }
  CheckUtf8(field.Text, "ReadAddressField");
  if (!field.Addresses.empty() && field.Text != kv::FormatAddressListForDisplay(field.Addresses)) {
    std::fprintf(stderr, "ReadAddressField's text is not its list's shown form\n");
    std::abort();
  }

  // The header functions on the text as each field's value.
  kv::TKvMIMEHeader header;
  for (const char* name : {"Subject=", "From=", "To=", "Content-Type="}) {
    std::string field(name);
    field += unfolded;
    header.FFields.Add(field);
  }
  header.GetSubject();
  header.GetFrom();
  header.GetTo();
  header.GetCharset();
  CheckUtf8(header.GetSubjectUtf8(), "GetSubjectUtf8");
  CheckUtf8(header.GetFromUtf8(), "GetFromUtf8");
  CheckUtf8(header.GetToUtf8(), "GetToUtf8");
  return 0;
}
