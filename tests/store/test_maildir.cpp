// Maildir delivery and the UID record: exact bytes, modes, and what an interruption at each
// step of a delivery leaves for the next run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "KvChildProcess.h"
#include "KvMaildir.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using kv::TKvMaildir;

namespace {

const std::string kKey = kv::MailboxKey("work", "127.0.0.1", 110, "ann");

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Drops the last line of the record, as if the process had died just before writing it.
void DropLastRecordLine(const fs::path& maildir) {
  std::string text = ReadFile(maildir / ".kvmail-uidl");
  ASSERT_FALSE(text.empty());
  text.pop_back();
  text.erase(text.rfind('\n') + 1);
  WriteFile(maildir / ".kvmail-uidl", text);
}

class MaildirTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvmaildir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FRoot = pattern;
    FDir = FRoot / "Mail";
  }
  void TearDown() override { fs::remove_all(FRoot); }

  fs::path FRoot;
  fs::path FDir;
};

TEST(CrLfToLf, EveryChunkSizeGivesTheSameExactBytes) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"CR LF becomes LF", "a\r\nb\r\n", "a\nb\n"},
      {"lone CR stays", "a\rb\r", "a\rb\r"},
      {"CR before CR LF", "a\r\r\nb", "a\r\nb"},
      {"LF CR is not a line end", "a\n\rb", "a\n\rb"},
      {"last line without newline", "x: y\r\n\r\nbody", "x: y\n\nbody"},
      {"NUL bytes pass", "a\0\r\n\0b\0"s, "a\0\n\0b\0"s},
      {"bare LF stays", "a\nb\n", "a\nb\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk = 1; chunk <= std::max<std::size_t>(c.in.size(), 1); ++chunk) {
      kv::TCrLfToLf convert;
      std::string out;
      for (std::size_t i = 0; i < c.in.size(); i += chunk) {
        convert.Feed(std::string_view(c.in).substr(i, chunk), out);
      }
      convert.Finish(out);
      EXPECT_EQ(out, c.out) << c.name << ", chunks of " << chunk;
    }
  }
}

TEST(MaildirNames, UidsOutsidePrintableAsciiOrLongerThan70AreRefused) {
  const std::string printable70 = std::string("!~") + std::string(68, 'a');
  EXPECT_TRUE(kv::IsValidUid(printable70));
  EXPECT_TRUE(kv::IsValidUid("a/b:c,U=0123"));
  for (const std::string& bad :
       {std::string(), printable70 + "a", std::string("a b"), std::string("a\x7f"),
        std::string("\xc3\xa9"), std::string("a\n"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(kv::IsValidUid(bad)) << bad;
  }
  EXPECT_EQ(kv::TagOfFileName("1.M2P3Q4R5.host,U=0123456789abcdef:2,S"), "0123456789abcdef");
  EXPECT_EQ(kv::TagOfFileName("1.M2P3Q4R5.host,U=0123456789abcdef,S=10"), "0123456789abcdef");
  EXPECT_EQ(kv::TagOfFileName("1.M2P3.host,U=0123:2,S"), "");
  EXPECT_EQ(kv::TagOfFileName("1.M2P3.host:2,U=0123456789abcdef"), "");
}

TEST_F(MaildirTest, DeliversTheBytesWithLfLineEndsUnderModes0700And0600) {
  const mode_t old = umask(022);
  std::string path, pieces;
  {
    TKvMaildir box(FDir, kKey);
    path = box.Deliver("uid-1", "Subject: x\r\n\r\nline\rwith CR\r\nno newline\0end"s).value();
    // In pieces: a CR at the end of one piece waits for the next, and the last one is kept.
    auto delivery = box.Begin("uid-2");
    for (const char* piece : {"a\r", "\nb\r", "\r", "\n\r"}) delivery->Write(piece);
    pieces = delivery->Commit();
    box.Close();
  }
  umask(old);
  EXPECT_EQ(ReadFile(path), "Subject: x\n\nline\rwith CR\nno newline\0end"s);
  EXPECT_EQ(ReadFile(pieces), "a\nb\r\n\r");
  EXPECT_EQ(fs::path(path).parent_path(), FDir / "new");
  EXPECT_EQ(kv::TagOfFileName(fs::path(path).filename().string()), kv::UidTag(kKey, "uid-1"));
  for (const fs::path& dir : {FDir, FDir / "tmp", FDir / "new", FDir / "cur"}) {
    EXPECT_EQ(ModeOf(dir), 0700u) << dir;
  }
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(FDir / ".kvmail-uidl"), 0600u);
  EXPECT_TRUE(FilesIn(FDir / "tmp").empty());
}

TEST_F(MaildirTest, RecordSurvivesReopenKeepsAccountsApartAndForgets) {
  const std::string other = kv::MailboxKey("home", "127.0.0.1", 110, "ann");
  {
    TKvMaildir box(FDir, kKey);
    ASSERT_TRUE(box.Deliver("a", "A\r\n"));
    ASSERT_TRUE(box.Deliver("b", "B\r\n"));
    EXPECT_FALSE(box.Deliver("a", "A again\r\n")) << "delivered twice in one run";
    box.Close();
  }
  {
    TKvMaildir box(FDir, other);
    EXPECT_FALSE(box.Contains("a"));
    ASSERT_TRUE(box.Deliver("a", "other A\r\n"));
    box.Close();
  }
  {
    TKvMaildir box(FDir, kKey);
    EXPECT_EQ(box.Uids(), (std::set<std::string, std::less<>>{"a", "b"}));
    EXPECT_FALSE(box.Deliver("b", "B again\r\n"));
    box.Forget({"a", "never-seen"});
    // No Close: the forget must hold from the log alone.
  }
  {
    TKvMaildir box(FDir, kKey);
    EXPECT_EQ(box.Uids(), (std::set<std::string, std::less<>>{"b"}));
    box.Close();
  }
  TKvMaildir box(FDir, other);
  EXPECT_TRUE(box.Contains("a"));
  EXPECT_EQ(FilesIn(FDir / "new").size(), 3u);
}

// A crash after the rename into new/, before the delivered line: the file's tag settles the
// pending line, also when a mail client has since moved the file to cur/ with flags.
TEST_F(MaildirTest, CrashBetweenRenameAndRecordNeitherLosesNorDuplicates) {
  for (const bool movedToCur : {false, true}) {
    SCOPED_TRACE(movedToCur ? "moved to cur/" : "still in new/");
    fs::remove_all(FDir);
    {
      TKvMaildir box(FDir, kKey);
      ASSERT_TRUE(box.Deliver("keep", "K\r\n"));
      ASSERT_TRUE(box.Deliver("x", "X\r\n"));
    }
    DropLastRecordLine(FDir);
    if (movedToCur) {
      for (const fs::path& p : FilesIn(FDir / "new")) {
        fs::rename(p, FDir / "cur" / (p.filename().string() + ":2,S"));
      }
    }
    TKvMaildir box(FDir, kKey);
    EXPECT_TRUE(box.Contains("x"));
    EXPECT_TRUE(box.Contains("keep"));
    EXPECT_FALSE(box.Deliver("x", "X\r\n"));
    EXPECT_EQ(FilesIn(FDir / (movedToCur ? "cur" : "new")).size(), 2u);
    box.Close();
    // Settled for good: the record now says so by itself.
    EXPECT_NE(ReadFile(FDir / ".kvmail-uidl").find("D "), std::string::npos);
    EXPECT_EQ(ReadFile(FDir / ".kvmail-uidl").find("P "), std::string::npos);
  }
}

// In batches the record learns of deliveries at Sync(); a run stopped before it still loses and
// repeats nothing, through the pending lines and the tags.
TEST_F(MaildirTest, BatchedDeliveriesAreRecordedAtSyncAndSurviveAStopBeforeIt) {
  kv::TKvMaildirOptions batched;
  batched.syncEachDelivery = false;
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  {
    TKvMaildir box(FDir, kKey, batched);
    ASSERT_TRUE(box.Deliver("a", "A\r\n"));
    ASSERT_TRUE(box.Deliver("b", "B\r\n"));
    EXPECT_TRUE(box.Contains("a"));
    EXPECT_FALSE(box.Deliver("a", "A\r\n"));
    EXPECT_EQ(count(ReadFile(FDir / ".kvmail-uidl"), "\nD "), 0u);
    box.Sync();
    EXPECT_EQ(count(ReadFile(FDir / ".kvmail-uidl"), "\nD "), 2u);
    ASSERT_TRUE(box.Deliver("c", "C\r\n"));
  }  // no Close: c is in new/ with only its pending line
  TKvMaildir box(FDir, kKey);
  for (const char* uid : {"a", "b", "c"}) EXPECT_TRUE(box.Contains(uid)) << uid;
  EXPECT_FALSE(box.Deliver("c", "C\r\n"));
  EXPECT_EQ(FilesIn(FDir / "new").size(), 3u);
}

// A run killed at an arbitrary moment, again and again: after each, the record and new/ agree
// exactly. (A killed process, not a power cut: the page cache survives, so this checks the
// order of the steps, not the fsyncs.)
TEST_F(MaildirTest, KilledAtRandomMomentsNeitherLosesNorDuplicates) {
  for (const bool each : {true, false}) {
    SCOPED_TRACE(each ? "each delivery synced" : "batched, never synced");
    fs::remove_all(FDir);
    kv::TKvMaildirOptions options;
    options.syncEachDelivery = each;
    std::mt19937 random(20261222);
    std::set<std::string> everTagged;
    { TKvMaildir box(FDir, kKey); }
    for (int round = 0; round < 15; ++round) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        try {
          TKvMaildir box(FDir, kKey, options);
          for (int i = 0; i < 100000; ++i) box.Deliver("u" + std::to_string(i), "m\r\n");
        } catch (...) {
        }
        _exit(0);
      }
      // Once the run has delivered something (so each round gets somewhere), at a random moment.
      for (int i = 0; i < 5000 && FilesIn(FDir / "new").size() <= everTagged.size(); ++i) {
        usleep(1000);
      }
      usleep(std::uniform_int_distribution<useconds_t>(0, 5000)(random));
      kill(child, SIGKILL);
      ASSERT_TRUE(kv::test::ReapWithin(child, std::chrono::seconds(30))) << "round " << round;

      TKvMaildir box(FDir, kKey);
      std::set<std::string> tags;
      for (const fs::path& p : FilesIn(FDir / "new")) {
        EXPECT_TRUE(tags.insert(std::string(kv::TagOfFileName(p.filename().string()))).second)
            << "two files for one UID";
      }
      std::set<std::string> recorded;
      for (const std::string& uid : box.Uids()) recorded.insert(kv::UidTag(kKey, uid));
      ASSERT_EQ(recorded, tags) << "round " << round;
      EXPECT_TRUE(std::includes(tags.begin(), tags.end(), everTagged.begin(), everTagged.end()));
      everTagged = tags;
      EXPECT_TRUE(FilesIn(FDir / "tmp").empty());
    }
    EXPECT_GE(everTagged.size(), 15u) << "a round was killed before delivering anything";
  }
}

// A record deleted or restored from an old backup: the server's UID list and the tags in the
// file names bring back what is already here.
TEST_F(MaildirTest, LostRecordIsRebuiltFromTheServerListAndTheTags) {
  {
    TKvMaildir box(FDir, kKey);
    ASSERT_TRUE(box.Deliver("a", "A\r\n"));
    ASSERT_TRUE(box.Deliver("b", "B\r\n"));
    box.Close();
  }
  fs::remove(FDir / ".kvmail-uidl");
  {
    TKvMaildir box(FDir, kKey);
    EXPECT_FALSE(box.Contains("a"));
    EXPECT_EQ(box.Adopt({"a", "b", "c"}), 2u);
    EXPECT_EQ(box.Adopt({"a", "b", "c"}), 0u);
    EXPECT_FALSE(box.Deliver("a", "A\r\n"));
    EXPECT_TRUE(box.Deliver("c", "C\r\n"));
  }
  TKvMaildir box(FDir, kKey);
  EXPECT_EQ(box.Uids(), (std::set<std::string, std::less<>>{"a", "b", "c"}));
  EXPECT_EQ(FilesIn(FDir / "new").size(), 3u);
}

// A crash after the pending line, before the rename: the message is fetched again and the
// half-finished file in tmp/ is removed.
TEST_F(MaildirTest, CrashBeforeRenameRetriesAndCleansTmp) {
  {
    TKvMaildir box(FDir, kKey);
    ASSERT_TRUE(box.Deliver("x", "X\r\n"));
  }
  DropLastRecordLine(FDir);
  const fs::path delivered = FilesIn(FDir / "new").at(0);
  fs::rename(delivered, FDir / "tmp" / delivered.filename());
  TKvMaildir box(FDir, kKey);
  EXPECT_FALSE(box.Contains("x"));
  EXPECT_TRUE(FilesIn(FDir / "tmp").empty());
  ASSERT_TRUE(box.Deliver("x", "X\r\n"));
  EXPECT_EQ(FilesIn(FDir / "new").size(), 1u);
}

// Files in tmp/ that no pending line explains may be another program's delivery in progress;
// they are left alone until stale (36 hours). An unfinished delivery object removes its own.
TEST_F(MaildirTest, TmpFilesOfOthersStayUntilStaleAndAbortedDeliveriesLeaveNothing) {
  { TKvMaildir box(FDir, kKey); }
  WriteFile(FDir / "tmp" / "fresh", "1");
  WriteFile(FDir / "tmp" / "old", "2");
  const timeval old[2] = {{time(nullptr) - 37 * 3600, 0}, {time(nullptr) - 37 * 3600, 0}};
  ASSERT_EQ(utimes((FDir / "tmp" / "old").c_str(), old), 0);
  TKvMaildir box(FDir, kKey);
  EXPECT_TRUE(fs::exists(FDir / "tmp" / "fresh"));
  EXPECT_FALSE(fs::exists(FDir / "tmp" / "old"));
  {
    auto delivery = box.Begin("y");
    ASSERT_TRUE(delivery);
    delivery->Write("half a mess");
  }
  EXPECT_EQ(FilesIn(FDir / "tmp").size(), 1u);
  EXPECT_FALSE(box.Contains("y"));
}

TEST_F(MaildirTest, SymlinkPlantedAtTheTmpNameIsNotFollowed) {
  int calls = 0;
  kv::TKvMaildirOptions options;
  options.uniqueName = [&calls] { return ++calls == 1 ? "planted" : "second"; };
  TKvMaildir box(FDir, kKey, options);
  const fs::path target = FRoot / "target";
  WriteFile(target, "untouched");
  fs::create_symlink(target, FDir / "tmp" / ("planted,U=" + kv::UidTag(kKey, "u")));

  const std::string path = box.Deliver("u", "mail\r\n").value();
  EXPECT_EQ(ReadFile(target), "untouched");
  EXPECT_EQ(fs::path(path).filename(), "second,U=" + kv::UidTag(kKey, "u"));
  EXPECT_EQ(ReadFile(path), "mail\n");
  EXPECT_TRUE(fs::is_symlink(FDir / "tmp" / ("planted,U=" + kv::UidTag(kKey, "u"))));
}

// A planted tmp/, new/ or cur/ link would carry mail (or the clean-up of tmp/) elsewhere.
TEST_F(MaildirTest, SymlinkedSubfolderIsRefusedAndNothingLandsWhereItPoints) {
  for (const char* sub : {"tmp", "new", "cur"}) {
    SCOPED_TRACE(sub);
    const fs::path elsewhere = FRoot / ("elsewhere-" + std::string(sub));
    fs::create_directories(elsewhere);
    WriteFile(elsewhere / "old,U=0123456789abcdef", "someone else's");
    fs::create_directories(FDir);
    fs::create_symlink(elsewhere, FDir / sub);
    try {
      TKvMaildir box(FDir, kKey);
      box.Deliver("u", "mail\r\n");
      ADD_FAILURE() << "opened a Maildir whose " << sub << " is a link";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), (FDir / sub).string() +
                                           " is a symbolic link; the Maildir's tmp, new and cur "
                                           "must be folders of their own");
    }
    EXPECT_EQ(FilesIn(elsewhere).size(), 1u);
    EXPECT_EQ(ReadFile(elsewhere / "old,U=0123456789abcdef"), "someone else's");
    fs::remove_all(FDir);
  }
}

TEST_F(MaildirTest, RefusesBadUidsDamagedRecordsAndASecondRun) {
  {
    TKvMaildir box(FDir, kKey);
    EXPECT_THROW(box.Begin("a b"), std::invalid_argument);
    EXPECT_THROW(TKvMaildir(FDir, kKey), std::runtime_error) << "two runs at once";
    ASSERT_TRUE(box.Deliver("ok", "1\r\n"));
  }
  // A line cut short by a crash is dropped; a damaged line before the end stops the open.
  std::ofstream(FDir / ".kvmail-uidl", std::ios::app) << "P 0123";
  EXPECT_TRUE(TKvMaildir(FDir, kKey).Contains("ok"));
  std::ofstream(FDir / ".kvmail-uidl", std::ios::app) << "D nothex ok\nD 0123456789abcdef z\n";
  try {
    TKvMaildir box(FDir, kKey);
    ADD_FAILURE() << "opened a damaged record";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(".kvmail-uidl line "), std::string::npos) << e.what();
  }
}

}  // namespace
