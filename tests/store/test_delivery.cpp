// Delivery to an mbox and through a delivery command: exact bytes, the locks other mail
// programs honour, and what a failure leaves (nothing recorded, nothing half-written).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "KvChildProcess.h"
#include "KvMbox.h"
#include "KvShellCommand.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

const std::string kKey = "work\n127.0.0.1\n110\nann";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DeliveryTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvdelivery-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FRoot = pattern;
  }
  void TearDown() override { fs::remove_all(FRoot); }
  kv::TKvMboxOptions MboxOptions() {
    kv::TKvMboxOptions o;
    o.clock = [] { return std::int64_t{1799060401}; };  // Mon Jan  4 11:00:01 2027 UTC
    o.lockWait = 300ms;
    return o;
  }
  fs::path FRoot;
};

TEST(MboxrdQuote, QuotesFromLinesAtAnyDepthAndEndsWithALineEnd) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"From line gains a >", "a\r\nFrom me\r\n", "a\n>From me\n"},
      {"quoted From gains one more", ">From x\n>>From y\n", ">>From x\n>>>From y\n"},
      {"no space, no quote", "From\nFromage\n", "From\nFromage\n"},
      {"indented stays", " From x\n", " From x\n"},
      {"last line ends", "body", "body\n"},
      {"lone CR kept", "a\rFrom b\r\n", "a\rFrom b\n"},
      {"empty stays empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kv::MboxrdQuote(c.in), c.out) << c.name;
}

TEST(EnvelopeSender, ReturnPathThenFromAddressNeverWhiteSpace) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"Return-Path first", "From: B <b@x>\r\nReturn-Path: <a@x>\r\n\r\n", "a@x"},
      {"null Return-Path falls to From", "Return-Path: <>\nFrom: b@x\n\n", "b@x"},
      {"folded From", "FROM: Ann\r\n  <ann@x.org>\r\n\r\n", "ann@x.org"},
      {"body not read", "Subject: s\n\nFrom: c@x\n", ""},
      {"spaces dropped", "From: <a b@x>\n\n", "ab@x"},
  };
  for (const Case& c : cases) EXPECT_EQ(kv::EnvelopeSender(c.in), c.out) << c.name;
}

TEST(ShellCommand, ExpansionsAreQuotedForTheShell) {
  EXPECT_EQ(kv::ShellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(kv::ExpandCommand("deliver -f %F -t %T 100%% %Z %", {{'F', "a;b"}, {'T', "$x"}}),
            "deliver -f 'a;b' -t '$x' 100% %Z %");
}

TEST_F(DeliveryTest, MboxGetsExactBytesWithSeparatorsAndRecordsEachUidOnce) {
  const fs::path mbox = FRoot / "inbox";
  std::ofstream(mbox, std::ios::binary) << "From old@x Sun Jan  3 00:00:00 2027\nold";
  {
    kv::TKvMbox box(mbox, kKey, MboxOptions());
    EXPECT_EQ(box.Deliver("u1", "Return-Path: <a@x>\r\n\r\nFrom here\r\n", {}), mbox.string());
    EXPECT_EQ(box.Deliver("u2", "Subject: b\r\n\r\nx", {"env@y", ""}), mbox.string());
    EXPECT_EQ(box.Deliver("u1", "again", {}), std::nullopt);
    box.Close();
  }
  EXPECT_EQ(ReadFile(mbox),
            "From old@x Sun Jan  3 00:00:00 2027\nold\n\n"
            "From a@x Mon Jan  4 11:00:01 2027\nReturn-Path: <a@x>\n\n>From here\n\n"
            "From env@y Mon Jan  4 11:00:01 2027\nSubject: b\n\nx\n\n");
  kv::TKvMbox again(mbox, kKey, MboxOptions());
  EXPECT_TRUE(again.Contains("u1") && again.Contains("u2"));
  EXPECT_EQ(again.DeliveredAt("u2"), 1799060401);
  EXPECT_TRUE(fs::exists(FRoot / ".inbox.kvmail-uidl"));
}

// Another program holding either lock makes the message wait, then fail alone: the mbox and
// the record stay as they were, and the next try delivers.
TEST_F(DeliveryTest, MboxLockedByAnotherProgramFailsThatMessageAfterTheWait) {
  const fs::path mbox = FRoot / "inbox";
  kv::TKvMbox box(mbox, kKey, MboxOptions());
  {
    std::ofstream(mbox.string() + ".lock") << "999\n";
    EXPECT_THROW(box.Deliver("u1", "a\r\n", {}), std::runtime_error);
    fs::remove(mbox.string() + ".lock");
  }
  {
    // fcntl locks belong to a process: another one holds it.
    kv::test::TChild holder({"/usr/bin/python3", "-c",
                             "import fcntl,sys,time\n"
                             "f=open(sys.argv[1],'a')\n"
                             "fcntl.lockf(f,fcntl.LOCK_EX)\n"
                             "print('locked',flush=True)\n"
                             "time.sleep(30)\n",
                             mbox.string()});
    ASSERT_TRUE(
        holder.WaitFor([&] { return holder.Out().find("locked") != std::string::npos; }, 20s));
    try {
      box.Deliver("u1", "a\r\n", {});
      ADD_FAILURE() << "delivered into a locked mbox";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("locked by another program"), std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(fs::exists(mbox.string() + ".lock")) << "our dot-lock is given back";
    holder.Kill();
  }
  EXPECT_FALSE(box.Contains("u1"));
  EXPECT_EQ(ReadFile(mbox), "");
  ASSERT_TRUE(box.Deliver("u1", "a\r\n", {}));
  EXPECT_EQ(fs::status(mbox).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(mbox), "From MAILER-DAEMON Mon Jan  4 11:00:01 2027\na\n\n");
}

TEST_F(DeliveryTest, CommandGetsEachMessageAndCountsOnlyExitZero) {
  const fs::path out = FRoot / "out";
  const fs::path marker = FRoot / "failed-once";
  // Fails the first time it runs, as a busy delivery agent may.
  const std::string command = "if [ ! -e " + kv::ShellQuote(marker.string()) + " ]; then touch " +
                              kv::ShellQuote(marker.string()) +
                              "; exit 75; fi; { printf '%%s|%%s|' %F %T; cat; env; } >> " +
                              kv::ShellQuote(out.string());
  setenv("KVMAIL_PASSWORD", "secret-word", 1);
  kv::TKvMdaOptions options;
  kv::TKvMda mda(command, (FRoot / "state").string(), kKey, options);
  try {
    mda.Deliver("u1", "From: a@x\r\n\r\nbody\r\n", {"", "me'@y"});
    ADD_FAILURE() << "a failed command counted as delivered";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "the delivery command exited with status 75");
  }
  EXPECT_FALSE(mda.Contains("u1"));
  ASSERT_TRUE(mda.Deliver("u1", "From: a@x\r\n\r\nbody\r\n", {"", "me'@y"}));
  unsetenv("KVMAIL_PASSWORD");
  const std::string got = ReadFile(out);
  EXPECT_EQ(got.rfind("a@x|me'@y|From: a@x\n\nbody\n", 0), 0u) << got;
  EXPECT_EQ(got.find("secret-word"), std::string::npos) << "the password reached the command";
  EXPECT_TRUE(mda.Contains("u1"));
  EXPECT_TRUE(fs::exists(FRoot / "state" / "mda.kvmail-uidl"));
}

TEST_F(DeliveryTest, CommandPastItsLimitIsKilledAndFails) {
  kv::TKvMdaOptions options;
  options.limit = 300ms;
  kv::TKvMda mda("sleep 20; cat > /dev/null", (FRoot / "state").string(), kKey, options);
  const auto start = std::chrono::steady_clock::now();
  try {
    mda.Deliver("u1", std::string(1 << 20, 'x'), {});
    ADD_FAILURE() << "a command that never ends counted as delivered";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "the delivery command did not finish within 1 s");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(mda.Contains("u1"));
  // A command that ignores its input and exits is not a failure of the writer.
  kv::TKvMda quick("exit 0", (FRoot / "state2").string(), kKey);
  EXPECT_TRUE(quick.Deliver("u1", std::string(4 << 20, 'x'), {}));
}

}  // namespace
