#include "KvAttachmentFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "KvNewFile.h"

namespace kv {
namespace {

// Most file systems refuse longer names.
constexpr std::size_t kMaxNameBytes = 255;
// Longer "extensions" are part of the name (a dot in a sentence).
constexpr std::size_t kMaxExtensionBytes = 16;

bool IsBlank(char32_t cp) {
  return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Where the extension starts (its dot), or name.size() when the name has none.
std::size_t ExtensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes)
    return name.size();
  return dot;
}

// `stem` cut at a character boundary so that stem + suffix fits kMaxNameBytes.
std::string Fit(std::string_view stem, std::string_view suffix) {
  if (stem.size() + suffix.size() > kMaxNameBytes) {
    std::size_t keep = kMaxNameBytes - suffix.size();
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem = stem.substr(0, keep);
  }
  return std::string(stem) + std::string(suffix);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

[[noreturn]] void Throw(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

}  // namespace

bool IsHiddenCharacter(char32_t cp) {
  return cp == 0x00AD || cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
         (cp >= 0xE0000 && cp <= 0xE007F);
}

std::string WithoutHiddenCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = Utf8SequenceAt(text, i, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (!control && !IsHiddenCharacter(cp)) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string SafeAttachmentName(std::string_view fileName, std::size_t index) {
  const std::size_t cut = fileName.find_last_of("/\\");
  if (cut != std::string_view::npos) fileName.remove_prefix(cut + 1);
  const std::string name = WithoutHiddenCharacters(fileName);
  bool blank = true;
  for (std::size_t i = 0; i < name.size() && blank;) {
    char32_t cp = 0;
    i += Utf8SequenceAt(name, i, &cp);
    blank = IsBlank(cp);
  }
  // Blanks only would be invisible in a listing and easy to mistype.
  if (blank || name == "." || name == "..") return "attachment-" + std::to_string(index + 1);
  const std::size_t ext = ExtensionStart(name);
  return Fit(std::string_view(name).substr(0, ext), std::string_view(name).substr(ext));
}

std::string UniqueAttachmentName(const std::string& folder, std::string_view name,
                                 const std::set<std::string>& used) {
  const auto taken = [&](const std::string& candidate) {
    return used.count(candidate) != 0 || Exists(folder + "/" + candidate);
  };
  std::string candidate(name);
  if (!taken(candidate)) return candidate;
  const std::size_t ext = ExtensionStart(name);
  for (unsigned n = 2; n < 100000; ++n) {
    candidate =
        Fit(name.substr(0, ext), " (" + std::to_string(n) + ")" + std::string(name.substr(ext)));
    if (!taken(candidate)) return candidate;
  }
  Throw(EEXIST, "No free name for \"" + std::string(name) + "\" in \"" + folder + "\"");
}

namespace {

// Gives the bytes of a file to write, piece by piece.
using TFileBytes = std::function<void(const TPieceSink& sink)>;

void SaveFile(const std::string& path, const TFileBytes& bytes, TSaveMode mode) {
  // 0644 whatever the target was: a saved attachment is never executable.
  TNewFile file;
  file.Open(path, 0644, mode == TSaveMode::Replace);
  bytes([&file](std::string_view piece) { file.Append(piece); });
  file.Commit();
}

std::string SaveInFolder(const std::string& folder, std::string_view name, const TFileBytes& bytes,
                         std::set<std::string>& used) {
  for (int attempt = 0;; ++attempt) {
    std::string unique = UniqueAttachmentName(folder, name, used);
    std::string path = folder;
    path.append("/").append(unique);
    try {
      SaveFile(path, bytes, TSaveMode::NoReplace);
      used.insert(unique);
      return unique;
    } catch (const std::system_error& e) {
      if (e.code().value() != EEXIST || attempt >= 100) throw;
    }
  }
}

TFileBytes BytesOf(std::string_view data) {
  return [data](const TPieceSink& sink) { sink(data); };
}

TFileBytes BytesOf(const TPartBytes& content) {
  return [&content](const TPieceSink& sink) { content.Pieces(sink); };
}

}  // namespace

void SaveAttachmentFile(const std::string& path, std::string_view data, TSaveMode mode) {
  SaveFile(path, BytesOf(data), mode);
}

void SaveAttachmentFile(const std::string& path, const TPartBytes& content, TSaveMode mode) {
  SaveFile(path, BytesOf(content), mode);
}

std::string SaveAttachmentInFolder(const std::string& folder, std::string_view name,
                                   std::string_view data, std::set<std::string>& used) {
  return SaveInFolder(folder, name, BytesOf(data), used);
}

std::string SaveAttachmentInFolder(const std::string& folder, std::string_view name,
                                   const TPartBytes& content, std::set<std::string>& used) {
  return SaveInFolder(folder, name, BytesOf(content), used);
}

}  // namespace kv
