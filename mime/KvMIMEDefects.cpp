#include "KvMIMEDefects.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>

#include "KvBodyDecode.h"
#include "KvCharset.h"
#include "KvMIMEHeaderCodec.h"
#include "KvMIMEParser.h"

namespace kv {

std::string_view DefectKindName(TDefectKind kind) {
  switch (kind) {
    case TDefectKind::ColonlessHeaderLine:
      return "colon-less-header-line";
    case TDefectKind::MboxFromLine:
      return "mbox-from-line";
    case TDefectKind::MissingBoundary:
      return "missing-boundary";
    case TDefectKind::MissingClosingDelimiter:
      return "missing-closing-delimiter";
    case TDefectKind::UndecodableEncodedWord:
      return "undecodable-encoded-word";
    case TDefectKind::BadBase64:
      return "bad-base64";
    case TDefectKind::UnreadableDate:
      return "unreadable-date";
    case TDefectKind::CharsetFallback:
      return "charset-fallback";
  }
  return "unknown";
}

std::string DefectQuote(std::string_view bytes) {
  constexpr std::size_t kMax = 72;
  std::string out = "\"";
  out += bytes.substr(0, kMax);
  out += bytes.size() > kMax ? "...\"" : "\"";
  return out;
}

namespace {

bool IsB64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Why `text` is not base64 (line breaks and blanks aside), or empty when it is.
std::string Base64Fault(std::string_view text) {
  std::size_t letters = 0;
  std::size_t pads = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time while they hold only letters, line breaks and blanks (before any
  // padding): the loop below would count the letters and pass over the rest. A body of
  // many megabytes is read here at memory speed.
  const auto in = [](__m128i v, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  while (text.size() - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i letter =
        _mm_or_si128(_mm_or_si128(in(v, 'A', 'Z'), in(v, 'a', 'z')),
                     _mm_or_si128(in(v, '0', '9'), _mm_or_si128(is(v, '+'), is(v, '/'))));
    const __m128i blank =
        _mm_or_si128(_mm_or_si128(is(v, '\r'), is(v, '\n')), _mm_or_si128(is(v, ' '), is(v, '\t')));
    const unsigned letters16 = static_cast<unsigned>(_mm_movemask_epi8(letter));
    if ((letters16 | static_cast<unsigned>(_mm_movemask_epi8(blank))) != 0xFFFF) break;
    letters += static_cast<std::size_t>(__builtin_popcount(letters16));
    i += 16;
  }
#endif
  for (const char c : text.substr(i)) {
    if (IsB64Letter(c)) {
      if (pads > 0) return "data behind the padding";
      ++letters;
    } else if (c == '=') {
      ++pads;
    } else if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
      char detail[48];
      std::snprintf(detail, sizeof detail, "byte 0x%02x outside the alphabet",
                    static_cast<unsigned char>(c));
      return detail;
    }
  }
  if (letters % 4 == 1) return "a length of 4n+1 characters";
  if ((letters + pads) % 4 != 0 || pads > 2) return "wrong padding";
  return {};
}

// The first encoded word of `text` that cannot be decoded, or empty.
std::string BadEncodedWord(std::string_view text) {
  for (std::size_t at = text.find("=?"); at != std::string_view::npos;
       at = text.find("=?", at + 2)) {
    const std::size_t q1 = text.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?') continue;
    const std::size_t close = text.find("?=", q1 + 3);
    if (close == std::string_view::npos) continue;
    const std::string_view word = text.substr(at, close + 2 - at);
    std::string_view charset = text.substr(at + 2, q1 - at - 2);
    charset = charset.substr(0, charset.find('*'));  // RFC 2231 language
    const char enc = static_cast<char>(text[q1 + 1] | 0x20);
    const std::string_view encoded = text.substr(q1 + 3, close - q1 - 3);
    if (enc != 'b' && enc != 'q') return "unknown encoding: " + DefectQuote(word);
    if (!IsKnownCharset(charset)) return "unknown charset: " + DefectQuote(word);
    if (enc == 'b' && !Base64Fault(encoded).empty()) return "bad base64: " + DefectQuote(word);
    at = close;
  }
  return {};
}

void CheckWords(std::string_view part, std::string_view field, std::string_view text,
                TMIMEDefects& out) {
  std::string bad = BadEncodedWord(text);
  if (!bad.empty())
    out.push_back(
        {std::string(part), TDefectKind::UndecodableEncodedWord, std::string(field) + ": " + bad});
}

void CheckParam(const TKvMIMEPart& part, std::string_view value, std::string_view name,
                TMIMEDefects& out) {
  TMIMEParam p;
  if (FindParam(value, name, p) && !p.Extended) CheckWords(part.FSection, name, p.Value, out);
}

bool Has8Bit(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// What the charset check needs of a decoded text, read piece by piece: whether it has 8-bit
// bytes and whether it is UTF-8. A sequence cut at a piece's end is read with the next piece.
class TTextCheck {
 public:
  void Add(std::string_view piece) {
    if (FHas8Bit && !FUtf8) return;  // nothing more to learn
    if (!FCarry.empty()) {
      const std::size_t want = SequenceLength(static_cast<unsigned char>(FCarry[0]));
      const std::size_t take = std::min(want - FCarry.size(), piece.size());
      FCarry.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (FCarry.size() < want) return;
      FUtf8 = FUtf8 && IsValidUtf8(FCarry);
      FCarry.clear();
    }
    const std::size_t keep = CutSequence(piece);
    const std::string_view whole = piece.substr(0, piece.size() - keep);
    FHas8Bit = FHas8Bit || keep > 0 || Has8Bit(whole);
    FUtf8 = FUtf8 && IsValidUtf8(whole);
    FCarry.assign(piece.substr(piece.size() - keep));
  }
  void End() {
    // A sequence the text ends inside is no UTF-8.
    if (!FCarry.empty()) FUtf8 = false;
    FCarry.clear();
  }
  bool Has8BitBytes() const { return FHas8Bit; }
  bool Utf8() const { return FUtf8; }

 private:
  // The bytes a sequence with this lead byte claims (a lead that is never valid claims some
  // all the same: the check of the whole sequence refuses it).
  static std::size_t SequenceLength(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  }
  // How many bytes at the piece's end begin a sequence that goes on past it.
  static std::size_t CutSequence(std::string_view piece) {
    for (std::size_t k = 1; k <= std::min<std::size_t>(3, piece.size()); ++k) {
      const auto b = static_cast<unsigned char>(piece[piece.size() - k]);
      if (b < 0x80) return 0;
      if (b >= 0xC0) return SequenceLength(b) > k ? k : 0;
    }
    return 0;
  }
  std::string FCarry;
  bool FHas8Bit = false;
  bool FUtf8 = true;
};

// Why the text's bytes are not read by its charset label, or empty. The body is decoded only
// when the label leaves the question open and the text was not read for display already, and
// then through a small buffer.
std::string CharsetFault(std::string_view body, TMIMEEncoding encoding, std::string_view charset,
                         const TTextFacts& read) {
  const std::string_view label = Trim(charset);
  if (!label.empty() && !IsKnownCharset(label)) return "unknown charset " + DefectQuote(label);
  const bool ascii = label.empty() || SameText(label, "us-ascii") || SameText(label, "ascii");
  const bool utf8 = SameText(label, "utf-8") || SameText(label, "utf8");
  if (!ascii && !utf8) return {};
  // These bytes differ from the body's text for display (DecodeBody with its line rules)
  // only in line breaks and a last "." line, at its ends: ASCII, which neither question
  // depends on.
  TTextFacts facts = read;
  if (!facts.Known) {
    TTextCheck check;
    DecodeBodyPieces(body, encoding, [&check](std::string_view piece) { check.Add(piece); });
    check.End();
    facts = TTextFacts{true, check.Has8BitBytes(), check.Utf8()};
  }
  if (!facts.Has8Bit) return {};
  if (ascii) return label.empty() ? "8-bit text without a charset" : "8-bit text labelled us-ascii";
  if (!facts.Utf8) return "text labelled UTF-8 is not UTF-8";
  return {};
}

void AddPartDefects(const TKvMIMEPart& part, std::string_view message, int depth,
                    TMIMEDefects& out) {
  if (depth > kMaxMultipartDepth) return;
  if (const auto* mul = dynamic_cast<const TKvMimeMulPart*>(&part)) {
    for (std::size_t i = 0; i < mul->PartCount(); ++i)
      AddPartDefects(*mul->GetPart(static_cast<long>(i)), message, depth + 1, out);
    return;
  }
  CheckParam(part, part.FDisposition, "filename", out);
  CheckParam(part, part.FTypeValue, "name", out);
  // Only bodies that still stand in the message are read again.
  if (!Inside(part.FBody, message)) return;
  if (part.FEncoding == ME_Base64) {
    std::string fault = Base64Fault(part.FBody);
    if (!fault.empty()) out.push_back({part.FSection, TDefectKind::BadBase64, std::move(fault)});
  }
  if (const auto* text = dynamic_cast<const TKvMIMETextPart*>(&part)) {
    std::string fault = CharsetFault(part.FBody, part.FEncoding, text->FCharset, text->FTextFacts);
    if (!fault.empty())
      out.push_back({part.FSection, TDefectKind::CharsetFallback, std::move(fault)});
  }
}

}  // namespace

void AddHeaderDefects(const TKvMIMEHeader& header, TMIMEDefects& out) {
  for (const char* field : {"Subject", "From", "To", "Cc"})
    CheckWords("", field, Unfold(header.GetFieldValue(field)), out);
  const std::string date = std::string(Trim(Unfold(header.GetFieldValue("Date"))));
  if (!date.empty()) {
    try {
      ParseMailDateEx(date);
    } catch (const std::exception&) {
      out.push_back({"", TDefectKind::UnreadableDate, DefectQuote(date)});
    }
  }
}

void AddDecodeDefects(const TKvMIMEPart& root, std::string_view message, TMIMEDefects& out) {
  AddPartDefects(root, message, 0, out);
}

}  // namespace kv
