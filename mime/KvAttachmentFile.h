// Attachment files: the name an attachment is saved and shown under, and the one way it is
// written to disk. The window and kvmail-cli both save through here.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "KvBodyDecode.h"
#include "KvUtf8.h"

namespace kv {

// Characters that show nothing themselves but change how the text around them reads: bidi
// controls and marks, zero-width characters, invisible operators, tags, the BOM, the soft
// hyphen and the line and paragraph separators.
bool IsHiddenCharacter(char32_t cp);

// `text` (UTF-8) without C0 and C1 control characters, DEL and hidden characters; bytes
// that are not UTF-8 become U+FFFD.
std::string WithoutHiddenCharacters(std::string_view text);

// The name an attachment's file name (UTF-8) is saved and listed under: its last path
// component (after the last "/" or "\"), WithoutHiddenCharacters, at most 255 bytes with a
// short extension kept. A name that would be "", "." or "..", or only blanks, becomes
// "attachment-N", N the row's number counted from 1.
std::string SafeAttachmentName(std::string_view fileName, std::size_t index);

// `name`, or "stem (2).ext", "stem (3).ext" ... : the first that is not in `used` and names
// nothing in `folder` (a dangling link counts). Stays within 255 bytes.
std::string UniqueAttachmentName(const std::string& folder, std::string_view name,
                                 const std::set<std::string>& used);

enum class TSaveMode {
  Replace,    // an existing file or link of that name is replaced (never followed)
  NoReplace,  // fails with EEXIST when anything has that name
};

// Writes `data` to `path` as a new regular file, mode 0644 less the umask: through a
// temporary file in the same folder, created with O_EXCL|O_NOFOLLOW, then renamed to
// `path`. A failure throws std::system_error whose text names the path; no temporary file
// is left behind.
void SaveAttachmentFile(const std::string& path, std::string_view data,
                        TSaveMode mode = TSaveMode::Replace);
// The same for a part's bytes, decoded as they are written: the whole file is never held.
void SaveAttachmentFile(const std::string& path, const TPartBytes& content,
                        TSaveMode mode = TSaveMode::Replace);

// Saves `data` in `folder` under UniqueAttachmentName(folder, name, used), never replacing
// anything: a name taken meanwhile moves on to the next. Adds the name to `used` and returns
// it; throws as SaveAttachmentFile does.
std::string SaveAttachmentInFolder(const std::string& folder, std::string_view name,
                                   std::string_view data, std::set<std::string>& used);
std::string SaveAttachmentInFolder(const std::string& folder, std::string_view name,
                                   const TPartBytes& content, std::set<std::string>& used);

}  // namespace kv
