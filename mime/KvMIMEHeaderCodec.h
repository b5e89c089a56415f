// RFC 2047 encoded words and MIME parameters (RFC 2045, with RFC 2231 continuations
// and charsets): the parsing that headers, boundaries and attachment names share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// How a word with an encoding other than B or Q is treated.
enum class TUnknownWord {
  Keep,         // stays as written, "=?cs?X?text?="
  EncodedText,  // replaced by its encoded text, "text"
};

struct TDecodedText {
  std::string Bytes;  // decoded words as bytes, no charset conversion
  std::string Utf8;   // each run converted from its own charset
  bool HadWord = false;
};

// Decodes every encoded word of `text`; the text around the words stays, white space
// between two adjacent words goes, "_" is a blank in Q words, and adjacent words of one
// charset are joined as bytes before conversion. Text outside words is raw header text:
// HeaderBytesToUtf8 with `defaultCharset` as the message's declared charset.
TDecodedText DecodeEncodedWords(std::string_view text, TUnknownWord unknown,
                                std::string_view defaultCharset = {});

// Removes the CR LF of folded header lines (a line break followed by white space).
std::string Unfold(std::string_view text);

struct TMIMEParam {
  std::string Name;     // lower case, without the RFC 2231 "*n*" suffixes
  std::string Value;    // unquoted; RFC 2231 pieces merged and percent-decoded
  std::string Charset;  // RFC 2231 charset, empty when none was given
  bool Extended = false;
  bool Unclosed = false;  // quoted, but its closing quote is missing: it ran to the end
};

// The parameters of a Content-Type or Content-Disposition value (behind the first ";").
std::vector<TMIMEParam> ParseParams(std::string_view value);
// The value in front of the first ";", trimmed ("multipart/mixed", "attachment").
std::string_view ValueHead(std::string_view value);
// Parameters standing alone, without a value in front: `name="value"; ...`.
std::vector<TMIMEParam> ParseParamPiece(std::string_view piece);
// The named parameter (name ignoring ASCII case): of several, the last one, or the first
// when `last` is false; an RFC 2231 form wins over a plain one. False when there is none.
bool FindParam(std::string_view value, std::string_view name, TMIMEParam& out, bool last = true);

// "type/subtype" of a Content-Type value in lower case; empty when it is not a type
// (no "/"), which MIME reads as text/plain.
std::string MediaTypeOf(std::string_view contentTypeValue);

}  // namespace kv
