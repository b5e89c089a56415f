// The local index over real Maildirs in temporary folders and real SQLite files: what a
// message's row holds, reconcile after other programs' renames and deletions, flags by rename,
// expunge, and what a kill, a corrupt or foreign database and a second process leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KvIndex.h"
#include "KvIndexFeed.h"

namespace fs = std::filesystem;

namespace {

class TTempDir {
 public:
  TTempDir() {
    char name[] = "/tmp/kvmail-index-XXXXXX";
    FPath = mkdtemp(name);
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Message(const std::string& subject, const std::string& body,
                    const std::string& extra = "") {
  return "From: Lin Wei <lin@example.com>\nTo: ann@example.org\nSubject: " + subject +
         "\nDate: Tue, 29 Dec 2026 10:00:00 +0800\nMessage-ID: <" + subject.substr(0, 8) + "@x>\n" +
         extra + "\n" + body + "\n";
}

class IndexTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"new", "cur", "tmp"}) fs::create_directories(FMail / d);
  }
  kv::TIndexOptions Options(std::size_t batch = 5000) {
    kv::TIndexOptions o;
    o.databasePath = (FTemp.Path() / "cache" / "index.sqlite").string();
    o.batch = batch;
    o.workers = 2;
    return o;
  }
  std::string Deliver(const std::string& name, const std::string& bytes,
                      const char* folder = "new") {
    WriteFile(FMail / folder / name, bytes);
    return std::string(folder) + "/" + name;
  }
  // Many small messages, each findable by its number's word.
  void DeliverMany(int n) {
    for (int i = 0; i < n; ++i)
      Deliver("m" + std::to_string(100000 + i),
              Message("note " + std::to_string(i), "word" + std::to_string(i)));
  }

  TTempDir FTemp;
  fs::path FMail = FTemp.Path() / "Mail";
};

TEST_F(IndexTest, RowHoldsTheMessagesFacts) {
  Deliver("a", Message("=?UTF-8?B?5a2j5bqm5oql5ZGK?=", "plain body text",
                       "Cc: \"Doe, Jane\" <jane@x.org>, bob@y.org\nIn-Reply-To: <p@x>\n"
                       "References: <r@x> <p@x>\n"));
  Deliver("b",
          "From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.de>\nSubject: html\nDate: 1 Jan 2027 00:00 "
          "-0500\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=XX\n\n--XX\n"
          "Content-Type: text/html; charset=utf-8\n\n<p>Hello <b>Welt</b></p><script>hidden()"
          "</script>\n--XX\nContent-Type: application/pdf\nContent-Disposition: attachment; "
          "filename=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n--XX--\n",
          "cur");
  fs::rename(FMail / "cur" / "b", FMail / "cur" / "b:2,FS");
  kv::TKvIndex index(FMail.string(), Options());
  EXPECT_EQ(index.Notice(), "");
  const kv::TIndexStats stats = index.Reconcile();
  EXPECT_EQ(stats.added, 2u);
  EXPECT_EQ(stats.skipped, 0u);

  kv::TIndexListRequest all;
  all.sort = kv::TIndexSort::Subject;
  all.descending = false;
  const std::vector<kv::TIndexRow> rows = index.List(all);
  ASSERT_EQ(rows.size(), 2u);
  const kv::TIndexRow& html = rows[0];
  EXPECT_EQ(html.subject, "html");
  EXPECT_EQ(html.file, "cur/b:2,FS");
  EXPECT_EQ(html.flags, "FS");
  EXPECT_EQ(html.fromName, "Jürgen");
  EXPECT_EQ(html.fromAddr, "j@example.de");
  EXPECT_EQ(html.dateUtc, 1798779600);  // 2027-01-01 05:00 UTC
  EXPECT_EQ(html.dateZone, -300);
  EXPECT_EQ(html.attachmentCount, 1);
  EXPECT_EQ(html.attachmentNames, std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(html.snippet, "Hello Welt");

  const kv::TIndexRow& plain = rows[1];
  EXPECT_EQ(plain.subject, "季度报告");
  EXPECT_EQ(plain.file, "new/a");
  EXPECT_EQ(plain.flags, "");
  EXPECT_EQ(plain.fromName, "Lin Wei");
  EXPECT_EQ(plain.cc, "\"Doe, Jane\" <jane@x.org>, bob@y.org");
  EXPECT_EQ(plain.dateUtc, 1798509600);  // 2026-12-29 02:00 UTC
  EXPECT_EQ(plain.dateZone, 480);
  EXPECT_EQ(plain.snippet, "plain body text");

  // The full text: subject, names, addresses, body without markup, attachment names.
  struct {
    const char* query;
    std::int64_t count;
  } searches[] = {{"报告", 1}, {"jurgen", 1}, {"welt", 1},    {"hidden", 0}, {"report", 1},
                  {"jane", 1}, {"lin", 1},    {"example", 2}, {"plain", 1},  {"季度", 1}};
  for (const auto& s : searches) EXPECT_EQ(index.Count(s.query), s.count) << s.query;
  EXPECT_EQ(index.UnreadCount(), 1);
}

TEST_F(IndexTest, ReconcileFollowsOtherProgramsRenamesAndDeletions) {
  const std::string a = Deliver("1000.a.host", Message("alpha", "first"));
  Deliver("1001.b.host", Message("beta", "second"));
  Deliver("1002.c.host", Message("gamma", "third"));
  std::int64_t alphaId = 0;
  {
    kv::TKvIndex index(FMail.string(), Options());
    EXPECT_EQ(index.Reconcile().added, 3u);
    alphaId = index.List({"alpha"}).at(0).id;
  }
  // A mail reader marks alpha read and flagged, a user deletes beta, a new one arrives.
  fs::rename(FMail / a, FMail / "cur" / "1000.a.host:2,FS");
  fs::remove(FMail / "new" / "1001.b.host");
  Deliver("1003.d.host", Message("delta", "fourth"));

  kv::TKvIndex index(FMail.string(), Options());
  const kv::TIndexStats stats = index.Reconcile();
  EXPECT_EQ(stats.renamed, 1u);
  EXPECT_EQ(stats.removed, 1u);
  EXPECT_EQ(stats.added, 1u);
  EXPECT_EQ(stats.unchanged, 1u);
  // The renamed file was not read again: its row is the same row.
  const std::vector<kv::TIndexRow> alpha = index.List({"alpha"});
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_EQ(alpha[0].id, alphaId);
  EXPECT_EQ(alpha[0].file, "cur/1000.a.host:2,FS");
  EXPECT_EQ(alpha[0].flags, "FS");
  EXPECT_EQ(index.Count("beta"), 0);
  EXPECT_EQ(index.Count("second"), 0);
  EXPECT_EQ(index.Count("delta"), 1);
  EXPECT_EQ(index.Count(""), 3);

  // A file changed in place is read again; an unchanged Maildir costs nothing.
  WriteFile(FMail / "new" / "1002.c.host", Message("gamma", "rewritten words"));
  const kv::TIndexStats again = index.Reconcile();
  EXPECT_EQ(again.added, 1u);
  EXPECT_EQ(again.removed, 1u);
  EXPECT_EQ(index.Count("rewritten"), 1);
  EXPECT_EQ(index.Count("third"), 0);
  const kv::TIndexStats idle = index.Reconcile();
  EXPECT_EQ(idle.added + idle.removed + idle.renamed, 0u);
  EXPECT_EQ(idle.unchanged, 3u);
}

// Folders whose mtimes have not moved since the last reconcile are not listed again; any
// rename, delivery or removal moves them. A scan of everything still looks at every file.
TEST_F(IndexTest, UnchangedFoldersAreNotListed) {
  Deliver("1.x", Message("one", "x"));
  Deliver("2.x", Message("two", "x"), "cur");
  const auto setOld = [&] {
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const char* d : {"new", "cur"})
      ASSERT_EQ(utimensat(AT_FDCWD, (FMail / d).c_str(), old, 0), 0);
  };
  setOld();
  kv::TKvIndex index(FMail.string(), Options());
  EXPECT_EQ(index.Reconcile().added, 2u);
  // Rewritten in place, the folders untouched: only a scan of everything sees it.
  WriteFile(FMail / "cur" / "2.x", Message("two", "changed words"));
  setOld();
  EXPECT_EQ(index.Reconcile().unchanged, 2u);
  EXPECT_EQ(index.Count("changed"), 0);
  EXPECT_EQ(index.Reconcile(true).added, 1u);
  EXPECT_EQ(index.Count("changed"), 1);
  // Another program's rename moves the folders' times.
  setOld();
  index.Reconcile(true);
  fs::rename(FMail / "new" / "1.x", FMail / "cur" / "1.x:2,S");
  EXPECT_EQ(index.Reconcile().renamed, 1u);
  EXPECT_EQ(index.UnreadCount(), 1);
}

// A folder time within two seconds before the listing (or ahead of the clock) may not have
// moved for a file that came in the same tick: the next reconcile lists the folders again,
// even when the reconcile itself took longer than two seconds.
TEST_F(IndexTest, AFreshFolderTimeIsNotTrusted) {
  struct Case {
    long ahead;  // the folders' time against the clock, s
    bool slow;   // the first reconcile takes more than two seconds
  };
  for (const Case c : {Case{0, false}, Case{-1, true}, Case{3600, false}}) {
    SCOPED_TRACE(c.ahead);
    const fs::path mail = FMail / ("m" + std::to_string(c.ahead + 10));
    for (const char* d : {"new", "cur", "tmp"}) fs::create_directories(mail / d);
    WriteFile(mail / "new" / "1.x", Message("one", "x"));
    const timespec fresh[2] = {{time(nullptr) + c.ahead, 0}, {time(nullptr) + c.ahead, 0}};
    const auto setFresh = [&] {
      for (const char* d : {"new", "cur"})
        ASSERT_EQ(utimensat(AT_FDCWD, (mail / d).c_str(), fresh, 0), 0);
    };
    setFresh();
    kv::TIndexOptions o = Options();
    o.databasePath = (mail / "index.sqlite").string();
    if (c.slow)
      o.progress = [](std::size_t done, std::size_t total) {
        if (done == total) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      };
    {
      kv::TKvIndex index(mail.string(), o);
      EXPECT_EQ(index.Reconcile().added, 1u);
    }
    WriteFile(mail / "new" / "2.x", Message("two", "late"));
    setFresh();  // the folder's time as it was when listed
    o.progress = nullptr;
    kv::TKvIndex again(mail.string(), o);
    EXPECT_EQ(again.Reconcile().added, 1u);
    EXPECT_EQ(again.Count("late"), 1);
  }
}

// Deleted messages leave their words behind in the full-text table (they only ever match
// through a living row); once they outnumber the living, the index is made anew.
TEST_F(IndexTest, DeletedMessagesWordsAreClearedByARebuild) {
  DeliverMany(10);
  kv::TIndexOptions o = Options();
  o.maxOrphans = 3;
  kv::TKvIndex index(FMail.string(), o);
  index.Reconcile();
  for (int i = 0; i < 3; ++i) fs::remove(FMail / "new" / ("m" + std::to_string(100000 + i)));
  index.Reconcile();
  EXPECT_EQ(index.Notice(), "");  // 3 left behind, 7 living
  for (int i = 3; i < 6; ++i) fs::remove(FMail / "new" / ("m" + std::to_string(100000 + i)));
  const kv::TIndexStats stats = index.Reconcile();
  EXPECT_NE(index.Notice().find("6 deleted messages"), std::string::npos) << index.Notice();
  EXPECT_EQ(stats.added, 4u);
  EXPECT_EQ(index.Count(""), 4);
  EXPECT_EQ(index.Count("word1"), 0);
  EXPECT_EQ(index.Count("word9"), 1);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(index.Database(), "SELECT count(*) FROM fts", -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 4);
  sqlite3_finalize(s);
}

// Up to 1 MB of a message's text is indexed; the rest stays in the file.
TEST_F(IndexTest, TextPastOneMegabyteIsNotIndexed) {
  std::string body = "beginning ";
  while (body.size() < (std::size_t(1) << 20) + 1000) body += "filler words here\n";
  body += "ending";
  Deliver("big", Message("big", body));
  kv::TKvIndex index(FMail.string(), Options());
  EXPECT_EQ(index.Reconcile().added, 1u);
  EXPECT_EQ(index.Count("beginning"), 1);
  EXPECT_EQ(index.Count("ending"), 0);
}

TEST_F(IndexTest, UnreadableAndBrokenFilesAreCountedAndSkipped) {
  Deliver("good", Message("good", "fine"));
  Deliver("empty", "");
  fs::create_directory(FMail / "new" / "a-folder");
  kv::TKvIndex index(FMail.string(), Options());
  const kv::TIndexStats stats = index.Reconcile();
  EXPECT_EQ(stats.added + stats.skipped, 2u);
  EXPECT_GE(stats.added, 1u);
  EXPECT_EQ(index.Count("good"), 1);
}

TEST_F(IndexTest, FlagsByRenameAndExpunge) {
  Deliver("1.x", Message("one", "x"));
  Deliver("2.x", Message("two", "x"));
  kv::TKvIndex index(FMail.string(), Options());
  index.Reconcile();
  EXPECT_EQ(index.UnreadCount(), 2);
  const std::int64_t one = index.List({"one"}).at(0).id;
  const std::int64_t two = index.List({"two"}).at(0).id;

  EXPECT_EQ(index.SetFlag(one, 'S', true), "cur/1.x:2,S");
  EXPECT_TRUE(fs::exists(FMail / "cur" / "1.x:2,S"));
  EXPECT_FALSE(fs::exists(FMail / "new" / "1.x"));
  EXPECT_EQ(index.UnreadCount(), 1);
  EXPECT_EQ(index.SetFlag(one, 'F', true), "cur/1.x:2,FS");
  EXPECT_EQ(index.SetFlag(one, 'F', false), "cur/1.x:2,S");
  EXPECT_EQ(index.Row(one).flags, "S");

  // Deleted: hidden from queries, the file stays until expunged.
  EXPECT_EQ(index.SetFlag(two, 'T', true), "cur/2.x:2,T");
  EXPECT_EQ(index.Count(""), 1);
  EXPECT_EQ(index.UnreadCount(), 0);
  EXPECT_EQ(index.Expunge(), 1u);
  EXPECT_FALSE(fs::exists(FMail / "cur" / "2.x:2,T"));
  EXPECT_EQ(index.Row(two).id, 0);
  // The index agrees with the disk: nothing to do.
  const kv::TIndexStats idle = index.Reconcile();
  EXPECT_EQ(idle.added + idle.removed + idle.renamed, 0u);

  // A file another program removed: a clear error, and the row goes.
  fs::remove(FMail / "cur" / "1.x:2,S");
  EXPECT_THROW(index.SetFlag(one, 'F', true), std::runtime_error);
  EXPECT_EQ(index.Row(one).id, 0);
}

TEST_F(IndexTest, AddFilesJustDelivered) {
  kv::TKvIndex index(FMail.string(), Options());
  index.Reconcile();
  const std::string rel = Deliver("new.one", Message("fresh", "just arrived"));
  const kv::TIndexStats stats =
      index.AddFiles({(FMail / rel).string(), (FMail / rel).string(), "/etc/passwd"});
  EXPECT_EQ(stats.added, 1u);
  EXPECT_EQ(stats.skipped, 1u);
  EXPECT_EQ(index.Count("arrived"), 1);
  EXPECT_EQ(index.Reconcile().unchanged, 1u);
}

TEST_F(IndexTest, FeedIndexesFilesAsTheyArrive) {
  {
    kv::TKvIndex index(FMail.string(), Options());
    index.Reconcile();
  }
  kv::TKvIndexFeed feed(FMail.string(), Options());
  for (int i = 0; i < 40; ++i) {
    const std::string rel = Deliver("f" + std::to_string(i),
                                    Message("fed " + std::to_string(i), "w" + std::to_string(i)));
    feed.Add((FMail / rel).string());
    if (i == 20) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // two batches
  }
  feed.Add((FMail / "new" / "never-delivered").string());
  const kv::TIndexStats stats = feed.Finish();
  EXPECT_EQ(stats.added, 40u);
  EXPECT_EQ(stats.skipped, 1u);
  EXPECT_EQ(feed.Notice(), "");
  kv::TKvIndex index(FMail.string(), Options());
  EXPECT_EQ(index.Count("fed"), 40);
  // Their threads come with the next reconcile, which has nothing else to do.
  EXPECT_TRUE(index.HasUnthreaded());
  const kv::TIndexStats next = index.Reconcile();
  EXPECT_EQ(next.added + next.removed + next.renamed, 0u);
  EXPECT_FALSE(index.HasUnthreaded());
}

TEST_F(IndexTest, UsualPlaceIsPrivate) {
  setenv("XDG_CACHE_HOME", (FTemp.Path() / "xdg").c_str(), 1);
  kv::TKvIndex index(FMail.string());
  EXPECT_EQ(index.DatabasePath(), kv::TKvIndex::DefaultPath((FTemp.Path() / "Mail/").string()));
  EXPECT_TRUE(index.DatabasePath().starts_with((FTemp.Path() / "xdg/kvmail/index/").string()));
  struct stat st {};
  ASSERT_EQ(stat(index.DatabasePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((FTemp.Path() / "xdg/kvmail/index").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  unsetenv("XDG_CACHE_HOME");
}

// ---- A database that cannot be used as it is --------------------------------------

void SetUserVersion(const std::string& path, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, ("PRAGMA user_version=" + std::to_string(version)).c_str(), nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// Overwrites `bytes` bytes at `offset` with junk (the file's middle pages or its header).
void Scribble(const std::string& path, std::size_t offset, std::size_t bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  const std::string junk(bytes, '\x5a');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TEST_F(IndexTest, BrokenDatabasesAreMadeAnewWithOneNotice) {
  DeliverMany(300);
  const std::string path = Options().databasePath;
  struct TCase {
    const char* name;
    std::function<void()> damage;
  };
  const TCase cases[] = {
      {"foreign_version", [&] { SetUserVersion(path, 99); }},
      {"not_a_database", [&] { WriteFile(path, std::string(8192, 'x')); }},
      {"header_scribbled", [&] { Scribble(path, 0, 100); }},
      {"pages_scribbled", [&] { Scribble(path, 4096, fs::file_size(path) - 8192); }},
      {"empty_file", [&] { WriteFile(path, ""); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    {
      kv::TKvIndex index(FMail.string(), Options());
      ASSERT_EQ(index.Reconcile().added, 300u);
    }
    c.damage();
    std::string notice;
    std::int64_t found = -1, all = -1;
    EXPECT_NO_THROW({
      kv::TKvIndex index(FMail.string(), Options());
      index.Reconcile();
      found = index.Count("word299");
      all = index.Count("");
      notice = index.Notice();
    });
    EXPECT_EQ(found, 1);
    EXPECT_EQ(all, 300);
    if (std::string(c.name) != "empty_file") {
      EXPECT_NE(notice, "");
      EXPECT_EQ(notice.find('\n'), std::string::npos) << notice;
    }
  }
}

// ---- Other processes ------------------------------------------------------------------

// Waits up to `seconds` for the child; kills it when it is still running then.
int WaitChild(pid_t pid, int seconds) {
  int status = 0;
  for (int i = 0; i < seconds * 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "the child did not end in time";
  return status;
}

TEST_F(IndexTest, KillDuringIndexingLeavesTheLastCommittedBatch) {
  DeliverMany(3000);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    kv::TIndexOptions o = Options(100);
    o.progress = [fd = ready[1]](std::size_t done, std::size_t) {
      if (done >= 300) {
        const char c = 'x';
        (void)!write(fd, &c, 1);
      }
    };
    try {
      kv::TKvIndex(FMail.string(), o).Reconcile();
    } catch (...) {
    }
    _exit(0);
  }
  close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 60000), 1) << "the child never committed three batches";
  kill(child, SIGKILL);
  const int status = WaitChild(child, 30);
  close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));

  kv::TKvIndex index(FMail.string(), Options(100));
  EXPECT_EQ(index.Notice(), "");
  const std::int64_t kept = index.Count("");
  EXPECT_GE(kept, 300);
  EXPECT_EQ(kept % 100, 0) << "only whole batches are committed";
  {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(index.Database(), "PRAGMA integrity_check", -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
  }
  const kv::TIndexStats rest = index.Reconcile();
  EXPECT_EQ(rest.added, static_cast<std::size_t>(3000 - kept));
  EXPECT_EQ(index.Count(""), 3000);
  EXPECT_EQ(index.Count("word2999"), 1);
}

TEST_F(IndexTest, TwoProcessesAtOnceWaitForEachOther) {
  DeliverMany(2000);
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 0;
      try {
        kv::TKvIndex index(FMail.string(), Options(200));
        index.Reconcile();
        if (index.Count("") != 2000) rc = 3;
        if (!index.Notice().empty()) rc = 4;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        rc = 2;
      }
      _exit(rc);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    const int status = WaitChild(pid, 120);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  kv::TKvIndex index(FMail.string(), Options());
  EXPECT_EQ(index.Count(""), 2000);
  EXPECT_EQ(index.Count("word1234"), 1);
}

}  // namespace
