// What a sync plans for each listed message (delivered before, too big, over the run's limit)
// and the filter's answers, with an injected clock for delete-after-days.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "KvMbox.h"
#include "KvSyncPolicy.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kDelivered = 100 * kDay;

TEST(SyncPolicy, PlansEachMessageByRecordSizeAndLimit) {
  char pattern[] = "/tmp/kvpolicy-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  {
    kv::TKvMboxOptions options;
    options.clock = [] { return kDelivered; };
    kv::TKvMbox sink((root / "mbox").string(), "key", options);
    ASSERT_TRUE(sink.Deliver("old", "a\r\n", {}));

    const std::vector<kv::TKvListed> listed = {
        {1, "old", 10}, {2, "big", 500}, {3, "mid", 150}, {4, "", 10},
        {5, "n1", 10},  {6, "n2", 10},   {7, "n3", 10},
    };
    struct Case {
      const char* name;
      kv::TKvSyncPolicy policy;
      std::int64_t now;
      std::vector<long> fetch, deleteUnfetched, deleteDelivered;
      std::size_t overSize, overLimit, kept;
    };
    auto policy = [](bool del, std::int64_t maxSize, std::int64_t kill, int days, long limit) {
      kv::TKvSyncPolicy p;
      p.deleteOnServer = del;
      p.maxSize = maxSize;
      p.killSize = kill;
      p.deleteAfterDays = days;
      p.fetchLimit = limit;
      return p;
    };
    const Case cases[] = {
        {"plain", policy(false, -1, -1, 0, -1), kDelivered, {2, 3, 5, 6, 7}, {}, {}, 0, 0, 0},
        {"--delete removes what was delivered",
         policy(true, -1, -1, 0, -1),
         kDelivered,
         {2, 3, 5, 6, 7},
         {},
         {1},
         0,
         0,
         0},
        {"kept 2 of 3 days",
         policy(true, -1, -1, 3, -1),
         kDelivered + 2 * kDay,
         {2, 3, 5, 6, 7},
         {},
         {},
         0,
         0,
         1},
        {"due after 3 days",
         policy(true, -1, -1, 3, -1),
         kDelivered + 3 * kDay,
         {2, 3, 5, 6, 7},
         {},
         {1},
         0,
         0,
         0},
        {"kill-size deletes unfetched with --delete",
         policy(true, -1, 400, 0, -1),
         kDelivered,
         {3, 5, 6, 7},
         {2},
         {1},
         0,
         0,
         0},
        {"kill-size alone leaves it",
         policy(false, -1, 400, 0, -1),
         kDelivered,
         {3, 5, 6, 7},
         {},
         {},
         1,
         0,
         0},
        {"max-size and kill-size",
         policy(true, 100, 400, 0, -1),
         kDelivered,
         {5, 6, 7},
         {2},
         {1},
         1,
         0,
         0},
        {"fetch-limit", policy(false, -1, -1, 0, 2), kDelivered, {2, 3}, {}, {}, 0, 3, 0},
    };
    for (const Case& c : cases) {
      const kv::TKvSyncPlan plan = kv::PlanSync(listed, &sink, c.policy, true, c.now);
      EXPECT_EQ(plan.fetch, c.fetch) << c.name;
      EXPECT_EQ(plan.deleteUnfetched, c.deleteUnfetched) << c.name;
      EXPECT_EQ(plan.deleteDelivered, c.deleteDelivered) << c.name;
      EXPECT_EQ(plan.overSize, c.overSize) << c.name;
      EXPECT_EQ(plan.overLimit, c.overLimit) << c.name;
      EXPECT_EQ(plan.keptDelivered, c.kept) << c.name;
    }
    // Without UIDL nothing is known delivered, and kill-size cannot name what to delete.
    const kv::TKvSyncPlan blind =
        kv::PlanSync(listed, &sink, policy(true, -1, 400, 0, -1), false, kDelivered);
    EXPECT_EQ(blind.fetch, (std::vector<long>{1, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(blind.deleteUnfetched.empty());
  }
  fs::remove_all(root);
}

TEST(SyncPolicy, FailureLineNamesTheMessageAndSaysWhenItKeepsFailing) {
  EXPECT_EQ(kv::MessageFailureLine(3, "u-3", 1200, "-ERR busy", 1),
            "message 3 (UID u-3, 1200 bytes): -ERR busy");
  EXPECT_EQ(kv::MessageFailureLine(3, "u-3", 1200, "-ERR busy", 3),
            "message 3 (UID u-3, 1200 bytes): -ERR busy；已连续 3 次失败");
  EXPECT_EQ(kv::MessageFailureLine(7, "", -1, "x", 4),
            "message 7 (size not listed): x；已连续 4 次失败");
}

TEST(SyncPolicy, FilterAnswersByExitStatusWithHeadersAndExpansions) {
  const std::string headers = "From: Ann <a'x@y>\r\nSubject: hi\r\n\r\n";
  // The filter sees the headers with LF line ends and %F, %S quoted.
  const std::string check = "[ %F = \"a'x@y\" ] && [ %S = 42 ] && grep -qx 'Subject: hi' && ";
  struct Case {
    std::string command;
    kv::TKvFilterVerdict verdict;
    std::string reason;
  };
  const Case cases[] = {
      {check + "exit 0", kv::TKvFilterVerdict::Deliver, ""},
      {check + "exit 1", kv::TKvFilterVerdict::Delete, ""},
      {check + "exit 2", kv::TKvFilterVerdict::Leave, ""},
      {"exit 3", kv::TKvFilterVerdict::Error, "the filter exited with status 3"},
      {"kill -9 $$", kv::TKvFilterVerdict::Error, "the filter was killed by signal 9"},
      {"exit 9 # %F never checked", kv::TKvFilterVerdict::Error, "the filter exited with status 9"},
  };
  for (const Case& c : cases) {
    const kv::TKvFilterAnswer a = kv::RunFilter(c.command, headers, 42);
    EXPECT_EQ(a.verdict, c.verdict) << c.command << ": " << a.reason;
    EXPECT_EQ(a.reason, c.reason) << c.command;
  }
}

}  // namespace
