// The retriever operations of TKvPop3 against a real Dovecot: CAPA, UIDL, pipelined TOP and
// RETR batches byte for byte, and DELE committed by QUIT only, undone by RSET.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DovecotEnv.h"
#include "KvEmailComponent.h"

namespace kv::itest {
namespace {

bool PumpUntil(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

struct TClient {
  std::unique_ptr<TKvPop3> Pop = std::make_unique<TKvPop3>();
  std::vector<std::string> Errors;
  std::vector<std::string> Tops;
  std::vector<std::string> Messages;

  TClient(TTlsMode mode, const std::string& user, const std::string& password) {
    Pop->SetPop3Host(Env("POP3_HOST"));
    Pop->SetPop3Port(EnvInt(mode == TTlsMode::Implicit ? "POP3S_PORT" : "POP3_PORT"));
    Pop->SetTlsMode(mode);
    Pop->SetTlsCaFile(Env("CA_FILE"));
    Pop->SetUserName(user);
    Pop->SetPassword(password);
    Pop->SetTimeOutInterValue(30);
    Pop->OnError = [this](QObject*, const std::string& text) { Errors.push_back(text); };
    Pop->OnTop = [this](QObject*, long, const std::string& bytes) { Tops.push_back(bytes); };
    Pop->OnRetrieved = [this](QObject*, long, const std::string& bytes) {
      Messages.push_back(bytes);
    };
  }
  // Until the operation started by `started` is over; true when it ended well.
  bool Run(bool started) {
    if (!started) return false;
    PumpUntil([this] {
      const TEmailState s = Pop->State();
      return s != ES_LISTCMD && s != ES_STATCMD && s != ES_DownLoadEmail;
    });
    return Pop->State() == ES_OperateOk && Errors.empty();
  }
  void Quit() {
    Pop->Logout();
    PumpUntil([this] { return !Pop->Connected(); }, 10000);
  }
  std::vector<long> AllNumbers() const {
    std::vector<long> numbers;
    for (long n = 1; n <= Pop->MailCount(); ++n) numbers.push_back(n);
    return numbers;
  }
};

// The header as TOP n 0 returns it: up to and including the empty line.
std::string HeaderOf(const std::string& wire) {
  const std::size_t end = wire.find("\r\n\r\n");
  return end == std::string::npos ? wire : wire.substr(0, end + 4);
}

class RetrieverDovecot : public ::testing::TestWithParam<TTlsMode> {
 protected:
  TScopedTempDir FDir;  // a batch must leave no test.mht here
};

TEST_P(RetrieverDovecot, CapaUidlPipelinedTopAndDownload) {
  TClient c(GetParam(), Env("USER_BASIC"), Env("PASS_BASIC"));
  ASSERT_TRUE(c.Pop->Login()) << c.Pop->StatusText();
  ASSERT_TRUE(c.Run(c.Pop->Capabilities()));
  for (const char* name : {"PIPELINING", "UIDL", "TOP"}) EXPECT_TRUE(c.Pop->HasCapability(name));

  const std::vector<std::string> files = MaildirFiles(Env("MAILDIR_BASIC"));
  ASSERT_EQ(files.size(), static_cast<std::size_t>(EnvInt("COUNT_BASIC")));
  ASSERT_TRUE(c.Run(c.Pop->Uidl()));
  ASSERT_EQ(c.Pop->UidList().size(), files.size());
  std::set<std::string> uids;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(c.Pop->UidList()[i].Number, static_cast<long>(i + 1));
    uids.insert(c.Pop->UidList()[i].Uid);
  }
  EXPECT_EQ(uids.size(), files.size());

  ASSERT_TRUE(c.Run(c.Pop->TopMany(c.AllNumbers(), 0))) << c.Errors.front();
  ASSERT_TRUE(c.Run(c.Pop->DownloadMany(c.AllNumbers()))) << c.Errors.front();
  ASSERT_EQ(c.Tops.size(), files.size());
  ASSERT_EQ(c.Messages.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string wire = ToWire(ReadFile(files[i]));
    EXPECT_EQ(c.Tops[i], HeaderOf(wire)) << files[i];
    EXPECT_EQ(c.Messages[i], wire) << files[i];
  }
  EXPECT_FALSE(QDir(QString::fromStdString(FDir.Path())).exists("test.mht"));
  c.Quit();
}

INSTANTIATE_TEST_SUITE_P(Modes, RetrieverDovecot,
                         ::testing::Values(TTlsMode::None, TTlsMode::Implicit),
                         [](const auto& info) {
                           return info.param == TTlsMode::None ? "Plain" : "Tls";
                         });

// The UIDs the server has for the scratch mailbox now.
std::vector<std::string> ScratchUids() {
  TClient c(TTlsMode::None, Env("USER_SCRATCH"), Env("PASS_SCRATCH"));
  std::vector<std::string> uids;
  if (!c.Pop->Login() || !c.Run(c.Pop->Uidl())) {
    ADD_FAILURE() << "UIDL of the scratch mailbox failed: " << c.Pop->StatusText();
    return uids;
  }
  for (const auto& e : c.Pop->UidList()) uids.push_back(e.Uid);
  c.Quit();
  return uids;
}

// One line from a raw connection; empty when none is whole within 10 s.
std::string ReadLine(QTcpSocket& s) {
  QElapsedTimer clock;
  clock.start();
  while (!s.canReadLine()) {
    const qint64 left = 10000 - clock.elapsed();
    if (left <= 0 || !s.waitForReadyRead(static_cast<int>(left))) return {};
  }
  return s.readLine().toStdString();
}

// Deletions take effect at QUIT (RFC 1939): RSET undoes them, and a session that ends
// without QUIT deletes nothing.
TEST(RetrieverDovecotDelete, DeleCommittedByQuitOnly) {
  const std::vector<std::string> before = ScratchUids();
  ASSERT_GE(before.size(), 3u);
  {
    TClient c(TTlsMode::None, Env("USER_SCRATCH"), Env("PASS_SCRATCH"));
    ASSERT_TRUE(c.Pop->Login()) << c.Pop->StatusText();
    ASSERT_TRUE(c.Run(c.Pop->Delete(1)));
    ASSERT_TRUE(c.Run(c.Pop->Reset()));
    ASSERT_TRUE(c.Run(c.Pop->DeleteMany({2, 3})));
    // A deleted message is gone within the session already.
    ASSERT_FALSE(c.Run(c.Pop->Top(2, 0)));
    EXPECT_EQ(c.Pop->State(), ES_OperateOk);
    c.Quit();
  }
  std::vector<std::string> expected = before;
  expected.erase(expected.begin() + 1, expected.begin() + 3);
  EXPECT_EQ(ScratchUids(), expected);

  // DELE without QUIT: the connection is dropped.
  {
    QTcpSocket raw;
    raw.connectToHost("127.0.0.1", static_cast<quint16>(EnvInt("POP3_PORT")));
    ASSERT_TRUE(raw.waitForConnected(10000));
    ASSERT_EQ(ReadLine(raw).rfind("+OK", 0), 0u);
    for (const std::string& command :
         {"USER " + Env("USER_SCRATCH"), "PASS " + Env("PASS_SCRATCH"), std::string("DELE 1")}) {
      raw.write((command + "\r\n").c_str());
      ASSERT_EQ(ReadLine(raw).rfind("+OK", 0), 0u) << command.substr(0, 4);
    }
    raw.abort();
  }
  EXPECT_EQ(ScratchUids(), expected);
}

}  // namespace
}  // namespace kv::itest

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
