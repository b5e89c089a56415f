// The batch's count without a socket: which commands go out when, the replies taken in
// order, and the stop after a refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvPop3Batch.h"

namespace kv {
namespace {

std::vector<std::string> Lines(const std::vector<TPop3Batch::TCommand>& commands) {
  std::vector<std::string> lines;
  for (const auto& c : commands) lines.push_back(c.Line);
  return lines;
}

TEST(Pop3Batch, CommandsAndTheirReplies) {
  TPop3Batch top(TCommandKind::Top, {4, 7}, {100, -1}, true, 3);
  const auto commands = top.NextCommands();
  EXPECT_EQ(Lines(commands), (std::vector<std::string>{"TOP 4 3", "TOP 7 3"}));
  EXPECT_EQ(commands[1].Reply.Kind, TCommandKind::Top);
  EXPECT_TRUE(commands[1].Reply.MultiLine);
  EXPECT_EQ(commands[1].Reply.Number, 7);
  EXPECT_EQ(commands[1].Reply.Size, -1);

  TPop3Batch dele(TCommandKind::Dele, {2}, {}, true);
  const auto one = dele.NextCommands();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Line, "DELE 2");
  EXPECT_FALSE(one[0].Reply.MultiLine);
  EXPECT_FALSE(dele.Finished());
  dele.Replied(true, "+OK");
  EXPECT_TRUE(dele.Finished());
  EXPECT_TRUE(dele.NextCommands().empty());
  EXPECT_TRUE(dele.Error().empty());
}

// Without PIPELINING one command is out at a time; a refusal stops the rest.
TEST(Pop3Batch, SerialStopsAtTheFirstRefusal) {
  TPop3Batch b(TCommandKind::BatchRetr, {1, 2, 3}, {10, 10, 10}, false);
  EXPECT_EQ(Lines(b.NextCommands()), std::vector<std::string>{"RETR 1"});
  EXPECT_TRUE(b.NextCommands().empty());  // RETR 1 is still out
  b.Replied(true, "+OK");
  EXPECT_EQ(Lines(b.NextCommands()), std::vector<std::string>{"RETR 2"});
  b.Replied(false, "  -ERR no such message \r");
  EXPECT_TRUE(b.Stopped());
  EXPECT_TRUE(b.NextCommands().empty());
  EXPECT_TRUE(b.Finished());
  EXPECT_EQ(b.Error(), "-ERR no such message");
  EXPECT_EQ(b.Answered(), 2u);
}

// Pipelined: the replies to what is out still come after a refusal and keep the first one.
TEST(Pop3Batch, PipelinedRefusalLetsTheRestAnswer) {
  TPop3Batch b(TCommandKind::BatchRetr, {1, 2, 3, 4}, {10, 10, 10, 10}, true);
  EXPECT_EQ(b.NextCommands().size(), 4u);
  b.Replied(true, "+OK");
  b.Replied(false, "-ERR first");
  EXPECT_FALSE(b.Finished());
  b.Replied(false, "-ERR second");
  b.Replied(true, "+OK");
  EXPECT_TRUE(b.Finished());
  EXPECT_EQ(b.Error(), "-ERR first");
  b.Replied(true, "+OK");  // nothing is out: not counted
  EXPECT_EQ(b.Answered(), 4u);
}

// The window holds 64 KiB of command bytes and 4 MiB of listed message bytes; one command
// always goes when none is out, however large its message.
TEST(Pop3Batch, WindowBounds) {
  std::vector<long> numbers(20000);
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<long>(i + 1);
  TPop3Batch tops(TCommandKind::Top, numbers, {}, true, 0);
  std::size_t bytes = 0;
  const auto first = tops.NextCommands();
  for (const auto& c : first) bytes += c.Line.size() + 2;
  EXPECT_LE(bytes, kWindowBytes);
  EXPECT_LT(first.size(), numbers.size());
  EXPECT_TRUE(tops.NextCommands().empty());  // full
  tops.Replied(true, "+OK");
  EXPECT_EQ(Lines(tops.NextCommands()),
            std::vector<std::string>{"TOP " + std::to_string(first.size() + 1) + " 0"});

  const std::int64_t mb = 1'000'000;
  TPop3Batch big(TCommandKind::BatchRetr, {1, 2, 3, 4, 5, 6},
                 {3 * mb, 1 * mb, 1 * mb, 9 * mb, mb, mb}, true);
  EXPECT_EQ(big.NextCommands().size(), 2u);  // 4 MB listed; the third would pass 4 MiB
  big.Replied(true, "+OK");
  big.Replied(true, "+OK");
  EXPECT_EQ(Lines(big.NextCommands()), (std::vector<std::string>{"RETR 3"}));
  big.Replied(true, "+OK");
  EXPECT_EQ(Lines(big.NextCommands()), (std::vector<std::string>{"RETR 4"}));  // alone
  EXPECT_TRUE(big.NextCommands().empty());
}

}  // namespace
}  // namespace kv
