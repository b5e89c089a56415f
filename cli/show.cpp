// kvmail-cli show: what the window shows of a message file, as text or as one JSON object.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "commands.h"

namespace kv::cli {
namespace {

// A JSON string literal. The texts are UTF-8 by now; any byte that is not part of a valid
// sequence still becomes U+FFFD so that the output is always valid JSON.
void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t n = Utf8CodePointAt(s, i, &cp);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// "YYYY-MM-DDTHH:MM:SSZ" of the instant in UTC.
std::string IsoUtc(const TMailDate& date) {
  const TCivilDateTime c = DecodeDateTime(date.utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

void AppendPartTree(std::string& out, const TKvMIMEPart& part) {
  out += "{\"type\": ";
  AppendJsonString(out, part.MediaType());
  out += ", \"class\": ";
  AppendJsonString(out, part.ClassName());
  out += ", \"parts\": [";
  if (const auto* multipart = dynamic_cast<const TKvMimeMulPart*>(&part)) {
    for (std::size_t i = 0; i < multipart->PartCount(); ++i) {
      if (i > 0) out += ", ";
      AppendPartTree(out, *multipart->GetPart(static_cast<long>(i)));
    }
  }
  out += "]}";
}

std::string ToJson(const TMailView& view, const TKvMIMEPart* root) {
  std::string out = "{\"subject\": ";
  AppendJsonString(out, view.Subject);
  out += ", \"from\": ";
  AppendJsonString(out, view.From);
  out += ", \"to\": ";
  AppendJsonString(out, view.To);
  out += ", \"date\": ";
  if (view.DateValid) {
    AppendJsonString(out, IsoUtc(view.Date));
  } else {
    out += "null";
  }
  out += ", \"body\": [";
  for (std::size_t i = 0; i < view.Body.size(); ++i) {
    const TBodyPiece& piece = view.Body[i];
    if (i > 0) out += ", ";
    out += "{\"type\": ";
    if (piece.Heading) {
      // The header block of a message inside the message.
      AppendJsonString(out, "message/rfc822");
      out += ", \"from\": ";
      AppendJsonString(out, piece.Heading->From);
      out += ", \"date\": ";
      if (piece.Heading->DateValid) {
        AppendJsonString(out, IsoUtc(piece.Heading->Date));
      } else {
        out += "null";
      }
      out += ", \"subject\": ";
      AppendJsonString(out, piece.Heading->Subject);
    } else {
      AppendJsonString(out, piece.Html ? "text/html" : "text/plain");
      out += ", \"text\": ";
      AppendJsonString(out, piece.Text);
    }
    if (piece.Level > 0) out += ", \"level\": " + std::to_string(piece.Level);
    out += '}';
  }
  out += "], \"attachments\": [";
  for (std::size_t i = 0; i < view.Attachments.size(); ++i) {
    const TAttachmentRow& row = view.Attachments[i];
    if (i > 0) out += ", ";
    out += "{\"name\": ";
    AppendJsonString(out, row.PartName);
    out += ", \"filename\": ";
    AppendJsonString(out, row.FileName);
    out += ", \"size\": " + std::to_string(row.Bytes().size());
    out += ", \"sha256\": ";
    AppendJsonString(out, Sha256Hex(row.Bytes()));
    out += '}';
  }
  out += "], \"parts\": ";
  if (root != nullptr) {
    AppendPartTree(out, *root);
  } else {
    out += "null";
  }
  out += "}\n";
  return out;
}

// One header field or file name on one line: line ends, tabs, backslashes, control bytes
// (C1 and bytes that are not UTF-8 included) and hidden characters written as visible
// escapes, so that a field cannot start a line of its own or hide what it says.
std::string FieldForTerminal(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex = [&](std::string& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    const std::size_t n = Utf8CodePointAt(s, i, &cp);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k)
        hex(out, static_cast<unsigned char>(s[i + k]));
    } else if (IsHiddenCharacter(cp)) {
      char text[16];
      std::snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(cp));
      out += text;
    } else {
      out.append(s.substr(i, n));
    }
    i += std::max<std::size_t>(n, 1);
  }
  return out;
}

std::string ToText(const TMailView& view) {
  std::string out;
  out += view.Subject.empty() ? "无标题  " : "标题：" + FieldForTerminal(view.Subject);
  out += "\n时间：";
  out += view.DateValid ? DateTimeToStr(view.Date.local) : FieldForTerminal(view.DateRaw);
  out += "\n发送给：" + FieldForTerminal(view.To);
  out += "\n来自： " + FieldForTerminal(view.From) + "\n";
  for (const TBodyPiece& piece : view.Body) {
    // A message inside the message: its header block and its texts, indented by level.
    const std::string indent(2 * static_cast<std::size_t>(std::max(piece.Level, 0)), ' ');
    std::string text;
    if (piece.Heading) {
      const TMessageHeading& h = *piece.Heading;
      text = "来自： " + FieldForTerminal(h.From) + "\n时间：" +
             (h.DateValid ? DateTimeToStr(h.Date.local) : FieldForTerminal(h.DateRaw)) + "\n" +
             (h.Subject.empty() ? "无标题" : "标题：" + FieldForTerminal(h.Subject));
    } else {
      text = ForTerminal(piece.Text);
    }
    if (!text.empty() && text.back() != '\n') text += "\n";
    out += "\n";
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
      out += (end - at > 1 ? indent : std::string()) + text.substr(at, end - at);
      at = end;
    }
  }
  if (!view.Attachments.empty()) {
    out += "\n附件名称\t文件名称\t大小\n";
    for (const TAttachmentRow& row : view.Attachments)
      out += FieldForTerminal(row.PartName) + "\t" + FieldForTerminal(row.FileName) + "\t" +
             std::to_string(row.Bytes().size()) + "\n";
  }
  return out;
}

// One line on stderr, whatever the error text holds.
int Fail(std::string_view message) {
  std::string line(message);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "kvmail-cli: %s\n", line.c_str());
  return 1;
}

// Saves every row under its cleaned name, made unique among the rows and against what the
// folder holds already. A row that fails is reported and the others still saved; false
// when any failed.
bool SaveAttachments(const TMailView& view, const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir))
    throw std::runtime_error("cannot use folder " + dir + ": " +
                             (ec ? ec.message() : std::string("not a directory")));
  bool allSaved = true;
  std::set<std::string> used;
  for (std::size_t i = 0; i < view.Attachments.size(); ++i) {
    const TAttachmentRow& row = view.Attachments[i];
    try {
      SaveAttachmentInFolder(dir, SafeAttachmentName(row.FileName, i), row.Bytes(), used);
    } catch (const std::exception& e) {
      Fail("attachment " + std::to_string(i + 1) + ": " + e.what());
      allSaved = false;
    }
  }
  return allSaved;
}

bool WriteAll(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace

int PrintMessage(TKvMIMEParser& parser, const TPrintOptions& options) {
  // Printed before the parser moves on, so the rows can read the parts' bytes in place.
  const TMailView view = ShowMail(parser, TShowOptions{.CopyData = false});
  const bool saved = options.saveDir.empty() || SaveAttachments(view, options.saveDir);
  const std::string out = options.json ? ToJson(view, parser.RootPart()) : ToText(view);
  if (!WriteAll(out)) return Fail("cannot write the output");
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
