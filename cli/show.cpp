// kvmail-cli show: what the window shows of a message file, as text or as one JSON object.
// The direct SHA-256 calls run the same code as EVP's without fetching the provider's
// algorithm tables first, which costs a one-message process 2 ms, more than the message.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KvAttachmentFile.h"
#include "KvCharset.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvTerminalText.h"
#include "KvTextReader.h"
#include "commands.h"
#include "rows.h"

namespace kv::cli {
namespace {

// Standard output through one buffer: pieces are copied in and written when it fills, and
// a piece larger than the buffer is written from where it lies. The output of a large
// message is written as it is produced, never joined first.
class TOutput {
 public:
  TOutput() = default;
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  void Put(std::string_view s) {
    if (s.size() > sizeof FBuffer - FUsed) {
      Flush();
      if (s.size() >= sizeof FBuffer) {
        Write(s);
        return;
      }
    }
    std::memcpy(FBuffer + FUsed, s.data(), s.size());
    FUsed += s.size();
  }
  // Whether everything reached standard output.
  bool Finish() {
    Flush();
    return FGood && std::fflush(stdout) == 0;
  }

 private:
  void Flush() {
    Write(std::string_view(FBuffer, FUsed));
    FUsed = 0;
  }
  void Write(std::string_view s) {
    if (FGood && !s.empty() && std::fwrite(s.data(), 1, s.size(), stdout) != s.size())
      FGood = false;
  }

  char FBuffer[1 << 16];
  std::size_t FUsed = 0;
  bool FGood = true;
};

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Where the next byte at or after `from` stands that a JSON string cannot take as it is: a
// control byte, DEL, the quote, the backslash, or (unless `utf8`, the text is known to be
// valid UTF-8) a byte that does not start a valid UTF-8 sequence.
std::size_t NextJsonEscape(std::string_view s, std::size_t from, bool utf8) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* p = begin + from;
  const auto* const e = begin + s.size();
  const auto at = [&] { return static_cast<std::size_t>(p - begin); };
#ifdef __SSE2__
  // Sixteen bytes at a time: unsigned byte comparisons by way of min and max.
  const __m128i below = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7F), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\');
  // A valid text's bytes from 0x80 on stand as they are: only DEL is looked for up there.
  const __m128i top = utf8 ? high : _mm_set1_epi8(static_cast<char>(0xFF));
#endif
  while (p < e) {
#ifdef __SSE2__
    if (e - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v),
                                    _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(v, high), top), v)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      const int mask = _mm_movemask_epi8(hits);
      if (mask == 0) {
        p += 16;
        continue;
      }
      p += __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    const unsigned c = *p;
    if (c >= 0x80 && !utf8) {
      const std::size_t n = Utf8SequenceAt(p, e);
      if (n == 0) return at();
      p += n;
    } else if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      return at();
    } else {
      ++p;
    }
  }
  return at();
}

void PutJsonEscape(TOutput& out, unsigned char c) {
  switch (c) {
    case '"':
      return out.Put("\\\"");
    case '\\':
      return out.Put("\\\\");
    case '\n':
      return out.Put("\\n");
    case '\r':
      return out.Put("\\r");
    case '\t':
      return out.Put("\\t");
    case '\b':
      return out.Put("\\b");
    case '\f':
      return out.Put("\\f");
    default: {
      const char text[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      return out.Put(std::string_view(text, sizeof text));
    }
  }
}

// The inside of a JSON string literal. The texts are UTF-8 by now; any byte that is not part
// of a valid sequence still becomes U+FFFD so that the output is always valid JSON. Runs of
// bytes that stand as they are go out in one piece. Escaping is by character, so a text may
// come in pieces that do not split one.
void PutJsonChars(TOutput& out, std::string_view s, bool utf8 = false) {
  std::size_t run = 0;
  for (std::size_t i = NextJsonEscape(s, 0, utf8); i < s.size(); i = NextJsonEscape(s, i, utf8)) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out.Put(s.substr(run, i - run));
    if (c >= 0x80)
      out.Put(kReplacement);
    else
      PutJsonEscape(out, c);
    run = ++i;
  }
  out.Put(s.substr(run));
}

void PutJsonString(TOutput& out, std::string_view s) {
  out.Put("\"");
  PutJsonChars(out, s);
  out.Put("\"");
}

// A big text comes as a reader: it is converted, escaped and written a run at a time, so it
// is never whole in memory, neither decoded nor converted.
constexpr std::size_t kReaderFrom = 256 * 1024;
constexpr std::size_t kReaderRun = 64 * 1024;

template <class Sink>
void ForEachRun(const TBodyPiece& piece, Sink&& sink) {
  if (!piece.Reader) {
    sink(std::string_view(piece.Text));
    return;
  }
  for (std::string run; !(run = piece.Reader->Next(kReaderRun)).empty();) sink(run);
}

// An attachment's decoded size and SHA-256 (hex), in one pass through a small buffer.
struct TDigest {
  std::uint64_t Size = 0;
  std::string Sha256;
};

TDigest DigestOf(const TPartBytes& content) {
  SHA256_CTX context;
  if (SHA256_Init(&context) != 1) throw std::runtime_error("sha256 failed");
  TDigest result;
  bool ok = true;
  content.Pieces([&](std::string_view piece) {
    result.Size += piece.size();
    ok = ok && SHA256_Update(&context, piece.data(), piece.size()) == 1;
  });
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (SHA256_Final(digest, &context) != 1 || !ok) throw std::runtime_error("sha256 failed");
  std::string& hex = result.Sha256;
  for (const unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return result;
}

// "YYYY-MM-DDTHH:MM:SSZ" of the instant in UTC.
std::string IsoUtc(const TMailDate& date) {
  const TCivilDateTime c = DecodeDateTime(date.utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

void PutPartTree(TOutput& out, const TKvMIMEPart& part) {
  out.Put("{\"type\": ");
  PutJsonString(out, part.MediaType());
  out.Put(", \"class\": ");
  PutJsonString(out, part.ClassName());
  out.Put(", \"parts\": [");
  if (const auto* multipart = dynamic_cast<const TKvMimeMulPart*>(&part)) {
    for (std::size_t i = 0; i < multipart->PartCount(); ++i) {
      if (i > 0) out.Put(", ");
      PutPartTree(out, *multipart->GetPart(static_cast<long>(i)));
    }
  }
  out.Put("]}");
}

void PutJsonHead(TOutput& out, const TMailView& view) {
  out.Put("{\"subject\": ");
  PutJsonString(out, view.Subject);
  out.Put(", \"from\": ");
  PutJsonString(out, view.From);
  out.Put(", \"to\": ");
  PutJsonString(out, view.To);
  out.Put(", \"date\": ");
  if (view.DateValid) {
    PutJsonString(out, IsoUtc(view.Date));
  } else {
    out.Put("null");
  }
  out.Put(", \"body\": [");
}

void PutJsonPiece(TOutput& out, const TBodyPiece& piece, bool first) {
  if (!first) out.Put(", ");
  out.Put("{\"type\": ");
  if (piece.Heading) {
    // The header block of a message inside the message.
    PutJsonString(out, "message/rfc822");
    out.Put(", \"from\": ");
    PutJsonString(out, piece.Heading->From);
    out.Put(", \"date\": ");
    if (piece.Heading->DateValid) {
      PutJsonString(out, IsoUtc(piece.Heading->Date));
    } else {
      out.Put("null");
    }
    out.Put(", \"subject\": ");
    PutJsonString(out, piece.Heading->Subject);
  } else {
    PutJsonString(out, piece.Html ? "text/html" : "text/plain");
    out.Put(", \"text\": \"");
    // A body text has been converted to UTF-8 (TBodyPiece): only its escapes are looked for.
    ForEachRun(piece, [&](std::string_view run) { PutJsonChars(out, run, true); });
    out.Put("\"");
  }
  if (piece.Level > 0) out.Put(", \"level\": " + std::to_string(piece.Level));
  out.Put("}");
}

void PutJsonTail(TOutput& out, const TMailView& view, const TKvMIMEParser& parser) {
  const TKvMIMEPart* root = parser.RootPart();
  out.Put("], \"attachments\": [");
  for (std::size_t i = 0; i < view.Attachments.size(); ++i) {
    const TAttachmentRow& row = view.Attachments[i];
    if (i > 0) out.Put(", ");
    out.Put("{\"name\": ");
    PutJsonString(out, row.PartName);
    out.Put(", \"filename\": ");
    PutJsonString(out, row.FileName);
    const TDigest digest = DigestOf(row.Content);
    out.Put(", \"size\": ");
    out.Put(std::to_string(digest.Size));
    out.Put(", \"sha256\": ");
    PutJsonString(out, digest.Sha256);
    out.Put("}");
  }
  out.Put("], \"parts\": ");
  if (root != nullptr) {
    PutPartTree(out, *root);
  } else {
    out.Put("null");
  }
  out.Put(", \"defects\": [");
  const TMIMEDefects& defects = parser.Defects();
  for (std::size_t k = 0; k < defects.size(); ++k) {
    if (k > 0) out.Put(", ");
    out.Put("{\"part\": ");
    PutJsonString(out, defects[k].Part);
    out.Put(", \"kind\": ");
    PutJsonString(out, DefectKindName(defects[k].Kind));
    out.Put(", \"detail\": ");
    PutJsonString(out, defects[k].Detail);
    out.Put("}");
  }
  out.Put("]}\n");
}

// One header field or file name on one line, escaped as every field of the tool's output.
void PutField(TOutput& out, std::string_view s) {
  FieldRuns(s, [&out](std::string_view piece) { out.Put(piece); });
}

// A message inside the message is indented two blanks per level.
std::string Indent(int level) {
  return std::string(2 * static_cast<std::size_t>(std::max(level, 0)), ' ');
}

// `text` line by line, each line that is not empty after `indent`; ends with a line end.
void PutIndented(TOutput& out, std::string_view text, const std::string& indent) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lineEnd = text.find('\n', at);
    const std::size_t end = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    if (end - at > 1 || text[at] != '\n') out.Put(indent);
    out.Put(text.substr(at, end - at));
    at = end;
  }
  if (!text.empty() && text.back() != '\n') out.Put("\n");
}

// The header block of a message inside the message, as the window shows it.
void PutHeading(TOutput& out, const TMessageHeading& h, const std::string& indent) {
  out.Put(indent);
  out.Put("来自： ");
  PutField(out, h.From);
  out.Put("\n");
  out.Put(indent);
  out.Put("时间：");
  if (h.DateValid)
    out.Put(DateTimeToStr(h.Date.local));
  else
    PutField(out, h.DateRaw);
  out.Put("\n");
  out.Put(indent);
  if (h.Subject.empty()) {
    out.Put("无标题");
  } else {
    out.Put("标题：");
    PutField(out, h.Subject);
  }
  out.Put("\n");
}

void PutTextHead(TOutput& out, const TMailView& view) {
  if (view.Subject.empty()) {
    out.Put("无标题  ");
  } else {
    out.Put("标题：");
    PutField(out, view.Subject);
  }
  out.Put("\n时间：");
  if (view.DateValid)
    out.Put(DateTimeToStr(view.Date.local));
  else
    PutField(out, view.DateRaw);
  out.Put("\n发送给：");
  PutField(out, view.To);
  out.Put("\n来自： ");
  PutField(out, view.From);
  out.Put("\n");
}

void PutTextPiece(TOutput& out, const TBodyPiece& piece) {
  out.Put("\n");
  if (piece.Heading) {
    PutHeading(out, *piece.Heading, Indent(piece.Level));
  } else if (piece.Level > 0) {
    PutIndented(out, ForTerminal(piece.Text), Indent(piece.Level));
  } else {
    char last = '\n';
    bool afterCr = false;  // a CR LF cut between two runs is one line end
    ForEachRun(piece, [&](std::string_view text) {
      if (afterCr && !text.empty() && text.front() == '\n') text.remove_prefix(1);
      if (text.empty()) return;
      afterCr = text.back() == '\r';
      ForTerminalRuns(text, [&](std::string_view run) {
        out.Put(run);
        last = run.back();
      });
    });
    if (last != '\n') out.Put("\n");
  }
}

void PutTextTail(TOutput& out, const TMailView& view) {
  if (!view.Attachments.empty()) {
    out.Put("\n附件名称\t文件名称\t大小\n");
    for (const TAttachmentRow& row : view.Attachments) {
      PutField(out, row.PartName);
      out.Put("\t");
      PutField(out, row.FileName);
      out.Put("\t");
      out.Put(std::to_string(row.Content.Size()));
      out.Put("\n");
    }
  }
}

// One line on stderr, whatever the error text holds.
int Fail(std::string_view message) {
  std::string line(message);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "kvmail-cli: %s\n", line.c_str());
  return 1;
}

// The folder attachments go to, made when missing; raises when it cannot be used.
void UseFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir))
    throw std::runtime_error("cannot use folder " + dir + ": " +
                             (ec ? ec.message() : std::string("not a directory")));
}

// Saves every row under its cleaned name, made unique among the rows and against what the
// folder holds already. A row that fails is reported and the others still saved; false
// when any failed.
bool SaveAttachments(const TMailView& view, const std::string& dir) {
  bool allSaved = true;
  std::set<std::string> used;
  for (std::size_t i = 0; i < view.Attachments.size(); ++i) {
    const TAttachmentRow& row = view.Attachments[i];
    try {
      SaveAttachmentInFolder(dir, SafeAttachmentName(row.FileName, i), row.Content, used);
    } catch (const std::exception& e) {
      Fail("attachment " + std::to_string(i + 1) + ": " + e.what());
      allSaved = false;
    }
  }
  return allSaved;
}

}  // namespace

int PrintMessage(TKvMIMEParser& parser, const TPrintOptions& options) {
  // The rows hold the parts' bytes undecoded: sizes, digests and saved files each decode a
  // part through a small buffer, so no attachment is held whole beside the message.
  // Each body piece is written as the walk makes it and let go: the header comes first and
  // the rows after the body, so nothing of the body waits for the rest.
  if (!options.saveDir.empty()) UseFolder(options.saveDir);
  TOutput out;
  TMailView view = ShowHeader(parser.Header());
  if (options.json)
    PutJsonHead(out, view);
  else
    PutTextHead(out, view);
  bool first = true;
  TShowOptions show{.CopyData = false,
                    .HtmlReaderFrom = kReaderFrom,
                    .PlainReaderFrom = kReaderFrom,
                    .Message = parser.SharedBytes()};
  show.OnPiece = [&](TBodyPiece&& piece) {
    if (options.json)
      PutJsonPiece(out, piece, first);
    else
      PutTextPiece(out, piece);
    first = false;
  };
  if (TKvMIMEPart* root = parser.RootPart()) ShowRoot(*root, view, show);
  const bool saved = options.saveDir.empty() || SaveAttachments(view, options.saveDir);
  if (options.json)
    PutJsonTail(out, view, parser);
  else
    PutTextTail(out, view);
  if (!out.Finish()) return Fail("cannot write the output");
  return saved ? 0 : 1;
}

int RunShow(const std::vector<std::string>& args) {
  TPrintOptions options;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      files.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--save-attachments" && i + 1 < args.size() && !args[i + 1].empty()) {
      options.saveDir = args[++i];
    } else {
      std::fprintf(stderr, "kvmail-cli: %s '%s'\n",
                   a == "--save-attachments" ? "a folder must follow" : "unknown option",
                   a.c_str());
      PrintUsage(true);
      return 2;
    }
  }
  if (files.size() != 1 || files[0].empty()) {
    std::fputs("kvmail-cli: show takes one FILE\n", stderr);
    PrintUsage(true);
    return 2;
  }
  const std::string& file = files[0];
  try {
    TKvMIMEParser parser;
    parser.LoadFromFile(file);
    return PrintMessage(parser, options);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace kv::cli
