// kvmail-cli show: what the window shows of a message file, as text or as one JSON object.
// The direct SHA-256 calls run the same code as EVP's without fetching the provider's
// algorithm tables first, which costs a one-message process 2 ms, more than the message.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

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
#include "json.h"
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

// A JSON string literal, written as it is produced.
void PutJsonString(TOutput& out, std::string_view s) {
  JsonStringRuns(s, [&out](std::string_view piece) { out.Put(piece); });
}

// The inside of a JSON string literal, for a text that comes a run at a time (a reader's runs
// never split a character).
void PutJsonChars(TOutput& out, std::string_view s) {
  std::size_t run = 0;
  char buffer[6];
  for (std::size_t i = NextJsonEscape(s, 0); i < s.size(); i = NextJsonEscape(s, i)) {
    out.Put(s.substr(run, i - run));
    out.Put(JsonEscape(static_cast<unsigned char>(s[i]), buffer));
    run = ++i;
  }
  out.Put(s.substr(run));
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

// [{"name": ..., "address": ...}, ...]: what the address reader made of a field.
void PutJsonAddresses(TOutput& out, const std::vector<TMailAddress>& list) {
  out.Put("[");
  for (std::size_t i = 0; i < list.size(); ++i) {
    out.Put(i > 0 ? ", {\"name\": " : "{\"name\": ");
    PutJsonString(out, list[i].name);
    out.Put(", \"address\": ");
    PutJsonString(out, list[i].address);
    out.Put("}");
  }
  out.Put("]");
}

void PutJsonHead(TOutput& out, const TMailView& view) {
  out.Put("{\"subject\": ");
  PutJsonString(out, view.Subject);
  out.Put(", \"from\": ");
  PutJsonString(out, view.From);
  out.Put(", \"from_addresses\": ");
  PutJsonAddresses(out, view.FromAddresses);
  out.Put(", \"to\": ");
  PutJsonString(out, view.To);
  out.Put(", \"to_addresses\": ");
  PutJsonAddresses(out, view.ToAddresses);
  out.Put(", \"date\": ");
  if (view.DateValid) {
    PutJsonString(out, IsoUtc(view.Date.utc));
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
      PutJsonString(out, IsoUtc(piece.Heading->Date.utc));
    } else {
      out.Put("null");
    }
    out.Put(", \"subject\": ");
    PutJsonString(out, piece.Heading->Subject);
  } else {
    // A notice is the display's own line about a part it cannot show.
    PutJsonString(out, piece.Notice ? "notice" : piece.Html ? "text/html" : "text/plain");
    out.Put(", \"text\": \"");
    ForEachRun(piece, [&](std::string_view run) { PutJsonChars(out, run); });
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

void PrintJsonString(std::string_view text) {
  TOutput out;
  PutJsonString(out, text);
  out.Finish();
}

}  // namespace kv::cli
