// Attachment names and the save routine the window and kvmail-cli share: the cleaned name,
// names made unique in a folder, and what a save leaves on disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "KvAttachmentFile.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Checks three layers of attachment saving: cleaning a name taken from a message, choosing one
// that is free in a folder, and writing the bytes there. The name tests are pure string checks,
// while the folder tests each run in a fresh temporary directory that the fixture creates and
// removes. Those tests compare the whole directory listing with an exact set, so a leftover
// temporary file fails them as surely as wrong contents do.
struct TNameCase {
  const char* Id;
  std::string Name;
  std::string Saved;
};

class SafeAttachmentNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(SafeAttachmentNameTest, Cleans) {
  // The second argument is a zero-based position: 2 here makes the fallback name "attachment-3"
  // when cleaning leaves nothing usable.
  EXPECT_EQ(SafeAttachmentName(GetParam().Name, 2), GetParam().Saved);
}

using namespace std::string_literals;
// Several rows fix the order of the steps. ".\x01." must lose its control character before the dot
// check, because only then does it become ".." and fall back to "attachment-3". The "nul" row
// needs the s suffix, since a plain literal would end at the zero byte. Ids become gtest names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeAttachmentNameTest,
    ::testing::Values(TNameCase{"plain", "report.pdf", "report.pdf"},
                      TNameCase{"chinese", "季度报告.txt", "季度报告.txt"},
                      TNameCase{"parent_dirs", "../../x", "x"},
                      TNameCase{"absolute", "/etc/passwd", "passwd"},
                      TNameCase{"backslashes", "..\\..\\x", "x"}, TNameCase{"drive", "C:\\x", "x"},
                      TNameCase{"mixed_separators", "a\\b/c\\d.txt", "d.txt"},
                      TNameCase{"empty", "", "attachment-3"}, TNameCase{"dot", ".", "attachment-3"},
                      TNameCase{"dot_dot", "..", "attachment-3"},
                      TNameCase{"ends_in_dot_dot", "a/..", "attachment-3"},
                      TNameCase{"trailing_slash", "dir/", "attachment-3"},
                      TNameCase{"nul", "a\0b.txt"s, "ab.txt"},
                      TNameCase{"crlf", "a\r\nb.txt", "ab.txt"},
                      TNameCase{"del_and_tab", "a\x7F\tb.txt", "ab.txt"},
                      TNameCase{"only_controls", "\x01\x02", "attachment-3"},
                      TNameCase{"controls_around_dots", ".\x01.", "attachment-3"},
                      // Shown as "reportexe.txt" by a bidi-aware listing, while it is an .exe.
                      TNameCase{"bidi_override", "report\u202Etxt.exe", "reporttxt.exe"},
                      TNameCase{"bidi_isolates", "a\u2066b\u2069\u2067c\u2068.txt", "abc.txt"},
                      TNameCase{"bidi_marks", "a\u200E\u200F\u061Cb.txt", "ab.txt"},
                      TNameCase{"zero_width", "a\u200B\u200C\u200D\u2060\uFEFFb.txt", "ab.txt"},
                      TNameCase{"c1_controls", "a\u0085b\u009B.txt", "ab.txt"},
                      TNameCase{"line_separator", "a\u2028b.txt", "ab.txt"},
                      TNameCase{"tag_characters", "a\U000E0041b.txt", "ab.txt"},
                      TNameCase{"invalid_utf8", "a\xFF.txt", "a\uFFFD.txt"},
                      TNameCase{"only_blanks", "   ", "attachment-3"},
                      TNameCase{"only_wide_blanks", "\u3000\u00A0", "attachment-3"},
                      TNameCase{"only_hidden", "\u202E\u200B", "attachment-3"},
                      TNameCase{"blanks_around", " a.txt ", " a.txt "}),
    [](const auto& info) { return std::string(info.param.Id); });

// The limit is 255 bytes, not characters. ".pdf" takes 4, which leaves 251, and at 3 bytes a
// character 83 whole ones fit: 249 + 4 = 253 bytes. Cutting at 251 would split a character.
TEST(SafeAttachmentName, LongNamesKeepTheirExtensionAndWholeCharacters) {
  const std::string utf8 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "文";
    return s;
  }();
  const std::string saved = SafeAttachmentName(utf8 + ".pdf", 0);
  EXPECT_LE(saved.size(), 255u);
  EXPECT_EQ(saved, utf8.substr(0, 251 / 3 * 3) + ".pdf");
  // A "dot" far from the end is not an extension.
  const std::string sentence = std::string(300, 'a') + ". and then more words";
  EXPECT_EQ(SafeAttachmentName(sentence, 0), sentence.substr(0, 255));
}

class AttachmentFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/kvmail-attachment-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as "", so this alone cannot tell an empty file from a
  // missing one.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t Mode(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a link left in place shows up as a link and not as its
    // target. On failure the zeroed struct yields 0, which is no regular file.
    lstat(path.c_str(), &st);
    return st.st_mode;
  }
  static mode_t Umask() {
    // umask can only be read by setting it, so the old value is put back at once. The mask belongs
    // to the whole process, and a file created by another thread in between would get the wrong
    // mode.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }
  // Every entry of the folder: no temporary file may stay behind.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    return names;
  }
  fs::path dir_;
};

// A name is taken if it is in the passed set or in the folder, and counting starts at 2: with
// "a.txt" on disk and "a (2).txt" in the set, the result is "a (3).txt".
TEST_F(AttachmentFolder, UniqueNamesAmongRowsAndFolder) {
  std::ofstream(dir_ / "a.txt") << "x";
  fs::create_symlink(dir_ / "nowhere", dir_ / "link.bin");  // dangling, still taken
  fs::create_directory(dir_ / "sub");
  const std::string folder = dir_.string();
  EXPECT_EQ(UniqueAttachmentName(folder, "new.txt", {}), "new.txt");
  EXPECT_EQ(UniqueAttachmentName(folder, "a.txt", {}), "a (2).txt");
  EXPECT_EQ(UniqueAttachmentName(folder, "a.txt", {"a (2).txt"}), "a (3).txt");
  EXPECT_EQ(UniqueAttachmentName(folder, "new.txt", {"new.txt"}), "new (2).txt");
  EXPECT_EQ(UniqueAttachmentName(folder, "link.bin", {}), "link (2).bin");
  EXPECT_EQ(UniqueAttachmentName(folder, "sub", {}), "sub (2)");
  // The leading dot starts no extension, so the number goes at the end.
  EXPECT_EQ(UniqueAttachmentName(folder, ".profile", {".profile"}), ".profile (2)");
  const std::string longName = std::string(251, 'n') + ".txt";
  std::ofstream(dir_ / longName) << "x";
  // The long name already fills 255 bytes, so the stem gives up 4 for " (2)": 247 + 4 + 4 = 255.
  EXPECT_EQ(UniqueAttachmentName(folder, longName, {}), std::string(247, 'n') + " (2).txt");
}

TEST_F(AttachmentFolder, SaveWritesANewPlainFile) {
  const std::string mask = std::to_string(Umask());
  // Over an executable file and over a link: the result is a new 0644 file, the link's
  // target untouched.
  std::ofstream(dir_ / "tool") << "old";
  // Starting from 0755 shows that the execute bits of the replaced file are not carried over.
  fs::permissions(dir_ / "tool", fs::perms(0755));
  std::ofstream(dir_ / "victim") << "victim";
  fs::create_symlink(dir_ / "victim", dir_ / "link");
  for (const char* name : {"new", "tool", "link"}) {
    SCOPED_TRACE(name);
    // The explicit length keeps the zero byte and what follows it.
    SaveAttachmentFile(Path(name), std::string("da\0ta", 5));
    EXPECT_EQ(Read(dir_ / name), std::string("da\0ta", 5));
    EXPECT_TRUE(S_ISREG(Mode(dir_ / name)));
    EXPECT_EQ(Mode(dir_ / name) & 07777, 0644 & ~Umask()) << "umask " << mask;
  }
  EXPECT_EQ(Read(dir_ / "victim"), "victim");
  SaveAttachmentFile(Path("empty"), "");
  // file_size throws if the file is missing, which comparing with Read would not reveal.
  EXPECT_EQ(fs::file_size(dir_ / "empty"), 0u);
  EXPECT_EQ(Entries(), (std::set<std::string>{"empty", "link", "new", "tool", "victim"}));
}

// A part's bytes are decoded as they are written, piece by piece, into the same new file the
// whole bytes would make.
TEST_F(AttachmentFolder, SaveDecodesAPartAsItWrites) {
  std::string body;
  // The units are 6, 3 and 4 bytes long, so escapes and soft line breaks fall at shifting offsets
  // and piece boundaries can land inside one. They decode to "A", "=" and "ab" with its line end.
  for (int i = 0; i < 50000; ++i) body += i % 7 == 0 ? "=41=\r\n" : i % 5 == 0 ? "=3D" : "ab\r\n";
  const TPartBytes content(std::make_shared<const std::string>(body), body, ME_QuotedPrintable);
  const std::string whole = DecodeBody(body, ME_QuotedPrintable, false, true);
  // Guards the test itself: with a shorter body the piecewise path might not be exercised.
  ASSERT_GT(body.size(), 2 * kDecodePieceInput);
  SaveAttachmentFile(Path("part"), content);
  EXPECT_EQ(Read(dir_ / "part"), whole);
  std::set<std::string> used;
  // The set starts empty, so the "(2)" comes from the file saved just before.
  EXPECT_EQ(SaveAttachmentInFolder(dir_.string(), "part", content, used), "part (2)");
  EXPECT_EQ(Read(dir_ / "part (2)"), whole);
  EXPECT_EQ(Entries(), (std::set<std::string>{"part", "part (2)"}));
}

TEST_F(AttachmentFolder, SaveFailuresNameThePathAndLeaveNothing) {
  std::ofstream(dir_ / "kept") << "kept";
  fs::create_directory(dir_ / "sub");
  struct {
    std::string path;
    TSaveMode mode;
    int error;
    const char* prefix;
  } const cases[] = {
      {Path("missing/x"), TSaveMode::Replace, ENOENT, "Cannot create file"},
      {Path("sub"), TSaveMode::Replace, EISDIR, "Error writing file"},
      {Path("kept"), TSaveMode::NoReplace, EEXIST, "Error writing file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      SaveAttachmentFile(c.path, "new", c.mode);
      // Reached only when no exception came, which would otherwise pass unnoticed.
      ADD_FAILURE() << "saved";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error);
      // rfind with position 0 can match only at the start, so this tests for a prefix: the message
      // must open with the action and the quoted path.
      EXPECT_EQ(std::string(e.what()).rfind(std::string(c.prefix) + " \"" + c.path + "\"", 0), 0u)
          << e.what();
    }
  }
  EXPECT_EQ(Read(dir_ / "kept"), "kept");
  EXPECT_EQ(Entries(), (std::set<std::string>{"kept", "sub"}));
}

}  // namespace
}  // namespace kv
