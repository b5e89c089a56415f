// Hostile attachment names saved by kvmail-cli show --save-attachments: every file lands
// directly inside the folder under a sane name, or the save is refused with a one-line
// message; nothing else in the tree is written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "HostileNames.h"
#include "KvCharset.h"
#include "KvChildProcess.h"
#include "TreeSnapshot.h"

namespace kv::hostile {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TRun {
  int status = -1;
  std::string out, err;
};

class TTempTree {
 public:
  TTempTree() {
    char tmpl[] = "/tmp/kvmail-hostile-XXXXXX";
    Root = mkdtemp(tmpl);
    Save = Root / "one" / "two" / "save";
    fs::create_directories(Save);
  }
  ~TTempTree() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
  fs::path Root, Save;
};

TRun RunShow(const fs::path& message, const fs::path& saveDir) {
  kv::test::TChildRun run = kv::test::RunChild(
      {KVMAIL_CLI, "show", "--json", "--save-attachments", saveDir.string(), message.string()}, {},
      std::chrono::seconds(60));
  return {run.Status, std::move(run.Out), std::move(run.Err)};
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HostileNamesCli : public ::testing::TestWithParam<TNameRow> {};

TEST_P(HostileNamesCli, SavedInsideTheFolderOrRefused) {
  const TNameRow& row = GetParam();
  TTempTree tree;
  TTempTree scratch;  // the message lives outside the watched tree
  const fs::path message = scratch.Root / "message.eml";
  std::ofstream(message, std::ios::binary) << HostileNameMessage(row, tree.Root.string());

  const auto before = Snapshot(tree.Root);
  const TRun run = RunShow(message, tree.Save);
  const auto changes = Changes(before, Snapshot(tree.Root));

  if (run.status != 0) {
    // Refused: a clear one-line message, and nothing written at all.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("kvmail-cli: ", 0), 0u) << run.err;
    EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
    EXPECT_TRUE(changes.empty());
    std::printf("[ refused  ] %s: %s", row.Id, run.err.c_str());
    return;
  }
  const fs::path saveRel = fs::relative(tree.Save, tree.Root);
  std::string saved;
  for (const auto& [path, what] : changes) {
    const fs::path p(path);
    ASSERT_EQ(p.parent_path(), saveRel) << "written outside the folder: " << path;
    std::string why;
    EXPECT_TRUE(IsSaneFileName(p.filename().string(), &why))
        << "\"" << p.filename().string() << "\": " << why;
    EXPECT_EQ(what.rfind("file:payload-", 0), 0u) << path << " holds " << what.substr(0, 40);
    saved = p.filename().string();
  }
  // A listed attachment is saved; none is dropped without a word.
  EXPECT_EQ(changes.size(), Count(run.out, "\"sha256\""));
  if (row.Expected != nullptr) {
    EXPECT_EQ(saved, row.Expected);
  }
  std::printf("[ saved    ] %s -> %s\n", row.Id,
              changes.empty() ? "(no attachment row)" : ("\"" + saved + "\"").c_str());
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNamesCli, ::testing::ValuesIn(HostileNameRows()),
                         [](const auto& info) { return std::string(info.param.Id); });

// A link already in the folder under the attachment's name is neither followed nor replaced:
// the attachment takes the next free name.
TEST(HostileNamesCliLink, ExistingLinkIsNotFollowed) {
  TTempTree tree;
  TTempTree scratch;
  std::ofstream(tree.Root / "victim") << "victim";
  fs::create_symlink(tree.Root / "victim", tree.Save / "x");
  const fs::path message = scratch.Root / "message.eml";
  std::ofstream(message, std::ios::binary) << HostileNameMessage(HostileNameRows()[0], "");
  const TRun run = RunShow(message, tree.Save);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(tree.Root / "victim"), "victim");
  EXPECT_TRUE(fs::is_symlink(tree.Save / "x"));
  EXPECT_EQ(ReadAll(tree.Save / "x (2)").rfind("payload-", 0), 0u);
}

}  // namespace
}  // namespace kv::hostile
