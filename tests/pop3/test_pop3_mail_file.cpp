// test.mht is written as the message arrives, under a temporary name beside it: a download
// that completes replaces it, one that does not (the server closes, sends too much, goes
// silent, or the file cannot take the bytes) leaves it as it was and no temporary file.
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <csignal>

#include "Pop3Fixture.h"

namespace kv::test {
namespace {

constexpr char kOld[] = "the message before";

class Pop3MailFile : public Pop3Test {
 protected:
  void SetUp() override {
    Pop3Test::SetUp();
    QFile::remove("test.mht");
    QFile old("test.mht");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(kOld);
  }
  // The writer's temporary files in the folder.
  static QStringList Temporaries() {
    return QDir().entryList({".kvmail-save-*"}, QDir::Files | QDir::Hidden);
  }
  const std::string message = "Subject: long\r\n\r\n" + std::string(4000, 'x') + "\r\n";
};

TEST_F(Pop3MailFile, WrittenAsItArrivesAndInPlaceOnlyWhenComplete) {
  struct TCase {
    const char* name;
    std::vector<TStep> ending;  // after the first 1,000 bytes and a pause
    const char* error;          // nullptr: the download completes
  } cases[] = {
      {"complete", {Send(message.substr(1000) + ".\r\n")}, nullptr},
      {"server closes", {Close()}, "下载邮件时服务器关闭了连接"},
      {"too much", {Repeat("y", 3 * 1024 * 1024)}, "邮件数据超出所列大小过多，连接已关闭"},
      {"silence", {}, "连接超时"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ev = {};
    SetUp();
    pop->SetTimeOutInterValue(2);  // past the pause, so that only silence runs out
    server->Replies["LIST"] = "+OK\r\n1 " + std::to_string(message.size()) + "\r\n.\r\n";
    TReply retr{Send("+OK\r\n" + message.substr(0, 1000)), Pause(800)};
    retr.Steps.insert(retr.Steps.end(), c.ending.begin(), c.ending.end());
    server->Replies["RETR 1"] = retr;
    ASSERT_TRUE(pop->Login());
    pop->DownloadMail(1);
    ASSERT_TRUE(PumpUntil([this] { return !ev.progress.empty(); }));
    Pump(50);
    // Half way: the bytes so far are on the disk, test.mht is still the last message.
    const QStringList temp = Temporaries();
    ASSERT_EQ(temp.size(), 1);
    EXPECT_EQ(ReadFile(temp[0].toStdString()), message.substr(0, 1000));
    EXPECT_EQ(ReadFile("test.mht"), kOld);

    ASSERT_TRUE(WaitIdle(6000));
    EXPECT_TRUE(Temporaries().isEmpty()) << Temporaries().join(' ').toStdString();
    if (c.error == nullptr) {
      EXPECT_TRUE(ev.errors.empty()) << ev.errors[0];
      EXPECT_EQ(ReadFile("test.mht"), message);
      EXPECT_EQ(pop->RawFileSaved(), "test.mht");
      EXPECT_TRUE(pop->MailStream().Data.empty());  // the parser has the only copy
    } else {
      EXPECT_EQ(ev.errors, (std::vector<std::string>{c.error}));
      EXPECT_TRUE(ev.downloads.empty());
      EXPECT_EQ(ReadFile("test.mht"), kOld);
    }
  }
}

// The file fails half way (here: past the file size limit): the download goes on, the
// message is parsed from the kept bytes, and the failure is told once, after it.
TEST_F(Pop3MailFile, AFileThatFailsHalfWayLeavesTheMessage) {
  server->Replies["LIST"] = "+OK\r\n1 " + std::to_string(message.size()) + "\r\n.\r\n";
  server->Replies["RETR 1"] = TReply{Send("+OK\r\n" + message.substr(0, 3000)), Pause(100),
                                     Send(message.substr(3000) + ".\r\n")};
  ASSERT_TRUE(pop->Login());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 2048;
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  pop->DownloadMail(1);
  const bool idle = WaitIdle();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(idle);
  ASSERT_EQ(ev.downloads.size(), 1u);
  EXPECT_EQ(ev.downloads[0], message);  // from the component's buffer
  EXPECT_EQ(ev.parsedSubjects, (std::vector<std::string>{"long"}));
  ASSERT_EQ(ev.errors.size(), 1u);
  EXPECT_EQ(ev.errors[0], "无法保存邮件文件test.mht: " + std::generic_category().message(EFBIG));
  EXPECT_EQ(pop->RawFileSaved(), "");
  EXPECT_EQ(ReadFile("test.mht"), kOld);
  EXPECT_TRUE(Temporaries().isEmpty());
  EXPECT_EQ(pop->State(), ES_OperateOk);

  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadFile("test.mht"), message);
  EXPECT_EQ(ev.errors.size(), 1u);
}

// A refused RETR opens no file at all.
TEST_F(Pop3MailFile, RefusedRetrTouchesNothing) {
  server->Replies["RETR 1"] = "-ERR no such message\r\n";
  ASSERT_TRUE(pop->Login());
  pop->DownloadMail(1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ev.errors.size(), 1u);
  EXPECT_EQ(ReadFile("test.mht"), kOld);
  EXPECT_TRUE(Temporaries().isEmpty());
}

}  // namespace
}  // namespace kv::test
