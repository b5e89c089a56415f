// Soak: one TKvPop3 downloads the test server's mixed messages over and over, each
// byte-exact against the stored file, then one TKvMIMEParser parses the files over and over.
// Memory must level off: the peak after the first tenth of the run may grow by at most 5%
// by its end. KVMAIL_SOAK_COUNT sets the iterations (default 1,000 each).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DovecotEnv.h"
#include "KvEmailComponent.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "ProcMemory.h"

namespace kv::hostile {
namespace {

using itest::Env;
using itest::EnvInt;

int SoakCount() {
  const char* text = std::getenv("KVMAIL_SOAK_COUNT");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 1000;
}

struct TFigures {
  std::uint64_t rssFirst = 0, peakFirst = 0, rssLast = 0, peakLast = 0;
  void First() {
    rssFirst = ProcStatusBytes("VmRSS");
    peakFirst = ProcStatusBytes("VmHWM");
  }
  void Last() {
    rssLast = ProcStatusBytes("VmRSS");
    peakLast = ProcStatusBytes("VmHWM");
  }
  void Print(const char* what, int count, std::uint64_t bytes) const {
    std::printf(
        "[ soak     ] %s: %d iterations, %llu bytes; after %d: VmRSS %.1f MiB, VmHWM %.1f MiB; "
        "at the end: VmRSS %.1f MiB, VmHWM %.1f MiB (peak %+.2f%%)\n",
        what, count, static_cast<unsigned long long>(bytes), count / 10, rssFirst / 1048576.0,
        peakFirst / 1048576.0, rssLast / 1048576.0, peakLast / 1048576.0,
        100.0 * (double(peakLast) - double(peakFirst)) / double(peakFirst));
  }
  void ExpectLevel() const { EXPECT_LE(peakLast, peakFirst + peakFirst / 20); }
};

class HostileSoak : public ::testing::Test {
 protected:
  itest::TScopedTempDir dir;  // test.mht lands here
};

TEST_F(HostileSoak, DownloadsThenParses) {
  const int count = SoakCount();
  const std::vector<std::string> files = itest::MaildirFiles(Env("MAILDIR_BASIC"));
  ASSERT_GE(files.size(), 2u);
  std::vector<std::string> wire;
  std::vector<std::size_t> sizes;
  for (const std::string& f : files) {
    const std::string stored = itest::ReadFile(f);
    sizes.push_back(stored.size());
    wire.push_back(itest::ToWire(stored));
  }

  TKvPop3 pop;
  pop.SetPop3Host(Env("POP3_HOST"));
  pop.SetPop3Port(EnvInt("POP3_PORT"));
  pop.SetUserName(Env("USER_BASIC"));
  pop.SetPassword(Env("PASS_BASIC"));
  pop.SetTimeOutInterValue(30);
  std::vector<std::string> errors;
  int downloads = 0;
  std::string last;
  pop.OnError = [&](QObject*, const std::string& text) { errors.push_back(text); };
  // The completed download is in "test.mht" when the event comes.
  pop.OnDownLoadEmail = [&](QObject*, TKvMIMEParser&) {
    ++downloads;
    last = itest::ReadFile("test.mht");
  };
  ASSERT_TRUE(pop.Login()) << pop.StatusText();
  ASSERT_EQ(pop.MailCount(), static_cast<int>(files.size()));

  TFigures fetch;
  std::uint64_t bytes = 0;
  int mismatches = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t n = static_cast<std::size_t>(i) % files.size();
    const int before = downloads;
    pop.DownloadMail(static_cast<int>(n) + 1);
    QElapsedTimer clock;
    clock.start();
    while (downloads == before && pop.State() == ES_DownLoadEmail && clock.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(downloads, before + 1) << "download " << i << ": " << pop.StatusText();
    if (last != wire[n]) ++mismatches;
    bytes += last.size();
    if (i + 1 == count / 10) fetch.First();
  }
  fetch.Last();
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(errors.empty()) << errors.front();
  fetch.Print("downloads", count, bytes);
  fetch.ExpectLevel();
  pop.Logout();

  TFigures parse;
  TKvMIMEParser parser;
  std::uint64_t parsed = 0;
  std::size_t pieces = 0;
  for (int i = 0; i < count; ++i) {
    const std::string& file = files[static_cast<std::size_t>(i) % files.size()];
    parser.LoadFromFile(file);
    const TMailView view = ShowMail(parser);
    pieces += view.Body.size() + view.Attachments.size();
    parsed += sizes[static_cast<std::size_t>(i) % files.size()];
    if (i + 1 == count / 10) parse.First();
  }
  parse.Last();
  EXPECT_GT(pieces, 0u);
  parse.Print("parses", count, parsed);
  parse.ExpectLevel();
}

}  // namespace
}  // namespace kv::hostile

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
