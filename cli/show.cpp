// kvmail-cli show: what the window shows of a message file, as text or as one JSON object.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KvCharset.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvTerminalText.h"
#include "commands.h"

namespace kv::cli {
namespace {

// Length of the UTF-8 sequence at `s[i]`, or 0 when it is not a valid one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  std::uint32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// A JSON string literal. The texts are UTF-8 by now; any byte that is not part of a valid
// sequence still becomes U+FFFD so that the output is always valid JSON.
void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8SequenceLength(s, i);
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
    if (i > 0) out += ", ";
    out += "{\"type\": ";
    AppendJsonString(out, view.Body[i].Html ? "text/html" : "text/plain");
    out += ", \"text\": ";
    AppendJsonString(out, view.Body[i].Text);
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

std::string ToText(const TMailView& view) {
  std::string out;
  out += view.Subject.empty() ? "无标题  " : "标题：" + ForTerminal(view.Subject);
  out += "\n时间：";
  out += view.DateValid ? DateTimeToStr(view.Date.local) : ForTerminal(view.DateRaw);
  out += "\n发送给：" + ForTerminal(view.To);
  out += "\n来自： " + ForTerminal(view.From) + "\n";
  for (const TBodyPiece& piece : view.Body) {
    const std::string text = ForTerminal(piece.Text);
    out += "\n" + text;
    if (!text.empty() && text.back() != '\n') out += "\n";
  }
  if (!view.Attachments.empty()) {
    out += "\n附件名称\t文件名称\t大小\n";
    for (const TAttachmentRow& row : view.Attachments)
      out += ForTerminal(row.PartName) + "\t" + ForTerminal(row.FileName) + "\t" +
             std::to_string(row.Bytes().size()) + "\n";
  }
  return out;
}

// The name an attachment is saved under: the last path component of its file name, with
// no control characters, and never one that leaves the folder.
std::string SafeFileName(std::string_view fileName, std::size_t index) {
  const std::size_t cut = fileName.find_last_of("/\\");
  if (cut != std::string_view::npos) fileName.remove_prefix(cut + 1);
  std::string name;
  for (char c : fileName) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) name += c;
  }
  // A name of blanks only is no name either: invisible in a listing and easy to mistype.
  const bool blank = name.find_first_not_of(' ') == std::string::npos;
  if (blank || name == "." || name == "..") name = "attachment-" + std::to_string(index + 1);
  // File systems refuse names above 255 bytes: cut the stem, keep a short extension, as the
  // window does, and never cut inside a UTF-8 sequence.
  if (name.size() > 255) {
    const std::size_t dot = name.rfind('.');
    const std::string ext =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    std::size_t keep = 255 - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep) + ext;
  }
  return name;
}

// Writes through a temporary file renamed over the target, so that an existing file of that
// name is replaced and a symbolic link there is replaced too, not followed out of the folder.
void SaveFile(const std::filesystem::path& dir, const std::string& name, std::string_view data) {
  const std::filesystem::path target = dir / name;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = (dir / (".kvmail-save-" + std::to_string(getpid()) + "-" + std::to_string(attempt)))
               .string();
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0)
    throw std::runtime_error("cannot create a file in " + dir.string() + ": " +
                             std::strerror(errno));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      close(fd);
      unlink(temp.c_str());
      throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 || std::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(err));
  }
}

void SaveAttachments(const TMailView& view, const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir))
    throw std::runtime_error("cannot use folder " + dir + ": " +
                             (ec ? ec.message() : std::string("not a directory")));
  for (std::size_t i = 0; i < view.Attachments.size(); ++i)
    SaveFile(dir, SafeFileName(view.Attachments[i].FileName, i), view.Attachments[i].Bytes());
}

bool WriteAll(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// One line on stderr, whatever the error text holds.
int Fail(std::string_view message) {
  std::string line(message);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "kvmail-cli: %s\n", line.c_str());
  return 1;
}

}  // namespace

int PrintMessage(TKvMIMEParser& parser, const TPrintOptions& options) {
  // Printed before the parser moves on, so the rows can read the parts' bytes in place.
  const TMailView view = ShowMail(parser, TShowOptions{.CopyData = false});
  if (!options.saveDir.empty()) SaveAttachments(view, options.saveDir);
  const std::string out = options.json ? ToJson(view, parser.RootPart()) : ToText(view);
  if (!WriteAll(out)) return Fail("cannot write the output");
  return 0;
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
