// Threading: the container algorithm over plain records, the subject rule and the Message-ID
// reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "KvMessageId.h"
#include "KvThreads.h"

namespace {

struct TMsg {
  std::int64_t id;
  std::string messageId, inReplyTo, references, subject;
  std::int64_t date;
};

// The threads as text: threads by their id, each "id[children]" in tree order, threads
// separated by " | ".
std::string Render(const std::vector<TMsg>& msgs) {
  std::vector<kv::TThreadInput> in;
  for (const TMsg& m : msgs)
    in.push_back({m.id, m.messageId, m.inReplyTo, m.references, m.subject, m.date});
  std::vector<kv::TThreadPlace> places = kv::ComputeThreads(in);
  EXPECT_EQ(places.size(), msgs.size());
  std::map<std::int64_t, std::vector<std::pair<int, std::size_t>>> threads;
  for (std::size_t i = 0; i < places.size(); ++i)
    threads[places[i].threadId].emplace_back(places[i].order, i);
  std::string out;
  for (auto& [threadId, members] : threads) {
    std::sort(members.begin(), members.end());
    if (!out.empty()) out += " | ";
    std::vector<std::int64_t> open;  // ids whose children are being written
    bool first = true;
    for (auto [order, i] : members) {
      while (!open.empty() && open.back() != places[i].parentId) {
        out += ']';
        open.pop_back();
      }
      if (!open.empty() && out.back() != '[') out += ' ';
      if (open.empty() && !first) out += ' ';
      if (open.empty() && places[i].parentId != 0) out += "?";  // parent not before it
      EXPECT_EQ(places[i].depth, static_cast<int>(open.size())) << msgs[i].id;
      out += std::to_string(msgs[i].id) + '[';
      open.push_back(msgs[i].id);
      first = false;
    }
    while (!open.empty()) {
      out += ']';
      open.pop_back();
    }
    EXPECT_EQ(threadId, msgs[members.front().second].id);
  }
  // "3[]" reads better as "3".
  std::string tidy;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '[' && i + 1 < out.size() && out[i + 1] == ']') {
      ++i;
      continue;
    }
    tidy += out[i];
  }
  return tidy;
}

struct TCase {
  const char* name;
  std::vector<TMsg> msgs;
  const char* threads;
};

TEST(Threads, Fixtures) {
  const TCase cases[] = {
      {"chain by References",
       {{1, "<a@x>", "", "", "plan", 10},
        {2, "<b@x>", "<a@x>", "<a@x>", "Re: plan", 20},
        {3, "<c@x>", "<b@x>", "<a@x> <b@x>", "Re: plan", 30}},
       "1[2[3]]"},
      {"In-Reply-To alone",
       {{1, "<a@x>", "", "", "s", 10}, {2, "<b@x>", "<a@x>", "", "t", 20}},
       "1[2]"},
      {"missing parent: the replies share a thread, the empty parent is not shown",
       {{2, "<b@x>", "", "<gone@x>", "Re: old", 20},
        {3, "<c@x>", "", "<gone@x>", "Re: old", 30},
        {4, "<d@x>", "", "<gone@x> <c@x>", "Re: old", 40}},
       "2 3[4]"},
      {"a reply that arrives before its parent",
       {{2, "<b@x>", "<a@x>", "<a@x>", "Re: s", 20},
        {3, "<c@x>", "", "<a@x> <b@x>", "Re: s", 30},
        {1, "<a@x>", "", "", "s", 10}},
       "1[2[3]]"},
      {"duplicate Message-ID: the second copy stands alone, replies go to the first",
       {{1, "<a@x>", "", "", "s", 10},
        {2, "<a@x>", "", "", "s", 15},
        {3, "<b@x>", "<a@x>", "", "Re: s", 20}},
       "1[3] | 2"},
      {"loop between two messages is broken",
       {{1, "<a@x>", "", "<b@x>", "s", 10}, {2, "<b@x>", "", "<a@x>", "s", 20}},
       "2[1]"},
      {"a message refers to itself; a field refers in a circle",
       {{1, "<a@x>", "<a@x>", "<a@x>", "s", 10}, {2, "<b@x>", "", "<p@x> <q@x> <p@x>", "t", 20}},
       "1 | 2"},
      {"own References win over a parent another message implied",
       {{3, "<c@x>", "", "<wrong@x> <b@x>", "Re: s", 30},
        {1, "<a@x>", "", "", "s", 10},
        {2, "<b@x>", "", "<a@x>", "Re: s", 20}},
       "1[2[3]]"},
      {"siblings oldest first, whatever the arrival",
       {{1, "<a@x>", "", "", "s", 10},
        {2, "<b@x>", "", "<a@x>", "Re: s", 50},
        {3, "<c@x>", "", "<a@x>", "Re: s", 30},
        {4, "<d@x>", "", "<a@x>", "Re: s", 40}},
       "1[3 4 2]"},
      {"subject fallback for replies without references",
       {{1, "<a@x>", "", "", "Quarterly report", 10},
        {2, "<b@x>", "", "", "Re: quarterly  report", 20},
        {3, "<c@x>", "", "", "回复：Quarterly report", 30},
        {4, "<d@x>", "", "", "RE[2]: Fwd: Quarterly report", 40},
        {5, "<e@x>", "", "", "Quarterly report", 50},
        {6, "<f@x>", "", "", "Unrelated", 60}},
       "1[2 3 4] | 5 | 6"},
      {"a reply with references never moves by subject; replies alone gather at the oldest",
       {{1, "<a@x>", "", "", "topic", 10},
        {2, "<b@x>", "", "<other@x>", "Re: topic", 20},
        {3, "<c@x>", "", "", "Aw: lonely", 30},
        {4, "<d@x>", "", "", "Re: lonely", 25}},
       "1 | 2 | 4[3]"},
      {"no Message-ID at all", {{1, "", "", "", "a", 10}, {2, "", "", "", "b", 20}}, "1 | 2"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Render(c.msgs), c.threads) << c.name;
}

// Random mailboxes full of duplicates, loops, missing parents and junk: every message gets one
// place, and each thread is a tree whose order lists parents before their children.
TEST(Threads, RandomMailboxesGiveTrees) {
  std::mt19937 rng(21);
  for (int round = 0; round < 20; ++round) {
    const int n = 400;
    std::vector<std::string> ids(n), refs(n), replyTo(n), subjects(n);
    std::vector<kv::TThreadInput> in(n);
    auto someId = [&] { return "<m" + std::to_string(rng() % (n + 50)) + "@x>"; };
    for (int i = 0; i < n; ++i) {
      ids[i] = rng() % 10 ? someId() : (rng() % 2 ? "" : "junk");
      for (int k = rng() % 5; k > 0; --k) refs[i] += someId() + (rng() % 7 ? " " : " junk <");
      replyTo[i] = rng() % 3 ? someId() : "";
      subjects[i] = (rng() % 2 ? "Re: " : "") + std::string("s") + std::to_string(rng() % 20);
      in[i] = {i + 1,   ids[i],      replyTo[i],
               refs[i], subjects[i], static_cast<std::int64_t>(rng() % 100)};
    }
    std::vector<kv::TThreadPlace> places = kv::ComputeThreads(in);
    ASSERT_EQ(places.size(), in.size());
    std::map<std::int64_t, std::size_t> index;
    for (int i = 0; i < n; ++i) index[i + 1] = i;
    std::map<std::int64_t, std::vector<int>> orders;
    for (int i = 0; i < n; ++i) {
      const kv::TThreadPlace& p = places[i];
      orders[p.threadId].push_back(p.order);
      if (p.parentId == 0) {
        EXPECT_EQ(p.depth, 0);
        continue;
      }
      const kv::TThreadPlace& parent = places[index.at(p.parentId)];
      EXPECT_EQ(parent.threadId, p.threadId);
      EXPECT_LT(parent.order, p.order);
      EXPECT_EQ(parent.depth + 1, p.depth);
    }
    for (auto& [threadId, list] : orders) {
      std::sort(list.begin(), list.end());
      for (std::size_t k = 0; k < list.size(); ++k) ASSERT_EQ(list[k], static_cast<int>(k));
      EXPECT_EQ(places[index.at(threadId)].order, 0);
    }
  }
}

TEST(Threads, BaseSubject) {
  struct {
    const char* subject;
    const char* base;
    bool reply;
  } cases[] = {
      {"Quarterly report", "quarterly report", false},
      {"  Re:  Quarterly   report ", "quarterly report", true},
      {"RE: re: Re : x", "x", true},
      {"Re[2]: x", "x", true},
      {"Re(3): x", "x", true},
      {"Re[]: x", "re[]: x", false},
      {"Fwd: x", "x", true},
      {"FW: x", "x", true},
      {"Aw: x", "x", true},
      {"SV: x", "x", true},
      {"回复：季度报告", "季度报告", true},
      {"回复:季度报告", "季度报告", true},
      {"转发：季度报告", "季度报告", true},
      {"答复: 回复：季度报告", "季度报告", true},
      {"[kvmail-dev] Re: [kvmail-dev] build", "build", true},
      {"[only a tag]", "[only a tag]", false},
      {"x (fwd)", "x", true},
      {"Regarding x", "regarding x", false},
      {"Re", "re", false},
      {"Réunion", "réunion", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    kv::TBaseSubject b = kv::BaseSubject(c.subject);
    EXPECT_EQ(b.text, c.base) << c.subject;
    EXPECT_EQ(b.reply, c.reply) << c.subject;
  }
}

TEST(MessageId, ParseTolerantly) {
  struct {
    const char* text;
    std::vector<std::string_view> ids;
  } cases[] = {
      {"<a@x>", {"a@x"}},
      {"  <a@x> <b@x>\r\n\t<c@x>", {"a@x", "b@x", "c@x"}},
      {"<a@x>,<b@x>", {"a@x", "b@x"}},
      {"Ann's message of Monday <a@x>", {"a@x"}},
      {"< a@x >", {"a@x"}},
      {"<a@x <b@x>", {"b@x"}},
      {"<a b@x> <c@x>", {"c@x"}},
      {"<> <c@x>", {"c@x"}},
      {"<a@x> <unclosed", {"a@x"}},
      {"a@x b@x", {"a@x", "b@x"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::ParseMessageIds(c.text), c.ids) << c.text;
    EXPECT_EQ(kv::ParseMessageId(c.text), c.ids.empty() ? "" : c.ids.front()) << c.text;
  }
}

}  // namespace
