// The window under hostile input: many messages shown one after another through the
// file-open path (run under LeakSanitizer, the process must end without a leak of ours),
// and the hostile attachment names saved through the window's own save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HostileNames.h"
#include "KvMailWebView.h"
#include "KvPlatform.h"
#include "ProcMemory.h"
#include "TreeSnapshot.h"
#include "Unit4.h"

namespace kv::hostile {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_errors;  // the default error display

// Spins the event loop until `done` or `ms` pass.
bool SpinUntil(const std::function<bool()>& done, int ms) {
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  tick.start();
  if (!done()) loop.exec();
  return done();
}

class HostileWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    g_errors.clear();
    // The window remembers its place on closing: never in the user's settings.
    ASSERT_TRUE(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    form = std::make_unique<TForm4>();
    form->MessageBox = [this](const QString& text) { boxes.push_back(text.toStdString()); };
    QObject::connect(form->WebBrowser1, &TKvMailWebView::BodyReplaced, form.get(),
                     [this](bool) { ++replaced; });
    form->show();
  }
  void TearDown() override {
    form->close();
    form.reset();
  }

  // Opens `path` as the user does (the open button and its dialog) and waits until the
  // view has the new body, or the error display has the reason it has none.
  bool Open(const std::string& path) {
    const int before = replaced;
    const std::size_t errorsBefore = g_errors.size() + boxes.size();
    form->ChooseFile = [path] { return QString::fromStdString(path); };
    form->Button2Click();
    return SpinUntil(
        [&] { return replaced > before || g_errors.size() + boxes.size() > errorsBefore; }, 15000);
  }

  QTemporaryDir config;
  std::unique_ptr<TForm4> form;
  std::vector<std::string> boxes;
  int replaced = 0;
};

// The fixtures of the parser, the window and the POP3 tests, in a fixed order.
std::vector<std::string> MessageFiles() {
  std::vector<std::string> files;
  for (const char* dir : {"mime", "app", "pop3"})
    for (const auto& e : fs::directory_iterator(fs::path(KVMAIL_TEST_DATA_DIR) / dir))
      if (e.path().extension() == ".eml") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(HostileWindow, TwoHundredMessagesOneAfterAnother) {
  const std::vector<std::string> files = MessageFiles();
  ASSERT_GE(files.size(), 10u);
  // KVMAIL_HOSTILE_SHOWS changes the count, to compare the leak check's totals.
  const char* count = std::getenv("KVMAIL_HOSTILE_SHOWS");
  const int kShows = count != nullptr ? std::atoi(count) : 200;
  std::uint64_t rssAt20 = 0;
  int stuck = 0;
  for (int i = 0; i < kShows; ++i) {
    if (!Open(files[static_cast<std::size_t>(i) % files.size()])) ++stuck;
    if (i == std::min(19, kShows - 1)) rssAt20 = ProcStatusBytes("VmRSS");
  }
  EXPECT_EQ(stuck, 0);
  const std::uint64_t rssEnd = ProcStatusBytes("VmRSS");
  std::printf("[ memory   ] VmRSS after 20 shows %.1f MiB, after %d shows %.1f MiB\n",
              rssAt20 / 1048576.0, kShows, rssEnd / 1048576.0);
  // The window keeps one message at a time: ten times the shows must not cost much more.
  EXPECT_LT(rssEnd, rssAt20 + rssAt20 / 5);
}

TEST_F(HostileWindow, HostileNamesSavedInsideTheFolder) {
  char tmpl[] = "/tmp/kvmail-hostile-window-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path save = root / "one" / "two" / "save";
  fs::create_directories(save);
  char scratchTmpl[] = "/tmp/kvmail-hostile-msg-XXXXXX";
  const fs::path scratch = mkdtemp(scratchTmpl);
  // The save dialog takes the name it is offered, in the folder of the test.
  const QString saveDir = QString::fromStdString(save.string());
  form->ChooseSaveFile = [saveDir](const QString& suggested) {
    return saveDir + u'/' + QFileInfo(suggested).fileName();
  };

  for (const TNameRow& row : HostileNameRows()) {
    SCOPED_TRACE(row.Id);
    const fs::path message = scratch / (std::string(row.Id) + ".eml");
    std::ofstream(message, std::ios::binary) << HostileNameMessage(row, root.string());
    for (const auto& e : fs::directory_iterator(save)) fs::remove_all(e.path());
    const auto before = Snapshot(root);
    const std::size_t complaints = g_errors.size() + boxes.size();
    ASSERT_TRUE(Open(message.string()));
    const int rows = form->ListView1->topLevelItemCount();
    for (int r = 0; r < rows; ++r) {
      form->ListView1->clearSelection();
      form->ListView1->topLevelItem(r)->setSelected(true);
      form->N1Click();
    }
    const auto changes = Changes(before, Snapshot(root));
    const bool refused = g_errors.size() + boxes.size() > complaints;
    const fs::path saveRel = fs::relative(save, root);
    std::string saved;
    for (const auto& [path, what] : changes) {
      const fs::path p(path);
      ASSERT_EQ(p.parent_path(), saveRel) << "written outside the folder: " << path;
      std::string why;
      EXPECT_TRUE(IsSaneFileName(p.filename().string(), &why))
          << "\"" << p.filename().string() << "\": " << why;
      saved = p.filename().string();
    }
    if (refused) {
      EXPECT_TRUE(changes.empty());
      std::printf("[ refused  ] %s: %s\n", row.Id,
                  (g_errors.empty() ? boxes.back() : g_errors.back()).c_str());
      continue;
    }
    EXPECT_EQ(changes.size(), static_cast<std::size_t>(rows));
    if (row.Expected != nullptr) {
      EXPECT_EQ(saved, row.Expected);
    }
    std::printf("[ saved    ] %s -> %s\n", row.Id,
                rows == 0 ? "(no attachment row)" : ("\"" + saved + "\"").c_str());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(scratch, ec);
}

}  // namespace
}  // namespace kv::hostile

int main(int argc, char** argv) {
  kv::PrepareWebEngine();  // before the application object
  QApplication app(argc, argv);
  kv::SetDefaultErrorDisplay(
      [](const std::string& text) { kv::hostile::g_errors.push_back(text); });
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
