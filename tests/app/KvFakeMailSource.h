// An index held in memory, for the model's own tests: rows given by the test, a query
// language of three words (a plain word in the subject, is:unread, "(" alone is malformed),
// and a log of what the model asked for.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "KvMailSource.h"

namespace kv::test {

struct TFakeMessage {
  TMailSummary row;
  std::int64_t thread = 0;
  std::int64_t parent = 0;
};

class TFakeMailSource : public TKvMailSource {
 public:
  std::vector<TFakeMessage> Messages;
  int SummaryCalls = 0;
  int SelectCalls = 0;
  std::size_t SummaryRows = 0;

  std::string Maildir() const override { return "/nonexistent"; }

  bool Select(TMailFolder folder, const std::string& query, TMailSort sort,
              std::vector<std::int64_t>& ids, std::string& error) override {
    ++SelectCalls;
    if (query.find('(') != std::string::npos && query.find(')') == std::string::npos) {
      error = "括号不成对";
      return false;
    }
    std::vector<const TMailSummary*> rows;
    for (const TFakeMessage& m : Messages) {
      const bool trashed = m.row.flags.find('T') != std::string::npos;
      if (trashed != (folder == TMailFolder::Trash)) continue;
      if (query.find("is:unread") != std::string::npos && !m.row.Unread()) continue;
      std::string word = query;
      if (const auto at = word.find("is:unread"); at != std::string::npos) word.erase(at, 9);
      std::erase_if(word, [](char c) { return c == '(' || c == ')'; });
      while (!word.empty() && word.back() == ' ') word.pop_back();
      while (!word.empty() && word.front() == ' ') word.erase(0, 1);
      if (!word.empty() && m.row.subject.find(word) == std::string::npos) continue;
      rows.push_back(&m.row);
    }
    const auto key = [&](const TMailSummary* a, const TMailSummary* b) {
      switch (sort.column) {
        case TMailColumn::Subject:
          return a->subject < b->subject;
        case TMailColumn::From:
          return a->fromName < b->fromName;
        case TMailColumn::Size:
          return a->size < b->size;
        default:
          return a->dateUtc < b->dateUtc;
      }
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](auto* a, auto* b) { return sort.ascending ? key(a, b) : key(b, a); });
    ids.clear();
    for (const TMailSummary* row : rows) ids.push_back(row->id);
    return true;
  }

  std::vector<TMailSummary> Summaries(std::span<const std::int64_t> ids) override {
    ++SummaryCalls;
    std::vector<TMailSummary> rows;
    for (std::int64_t id : ids)
      if (const TFakeMessage* m = Find(id)) rows.push_back(m->row);
    SummaryRows += rows.size();
    return rows;
  }

  std::vector<TMailThreadLink> Threads(std::span<const std::int64_t> ids) override {
    std::vector<TMailThreadLink> links;
    for (std::int64_t id : ids)
      if (const TFakeMessage* m = Find(id))
        links.push_back({id, m->thread ? m->thread : id, m->parent, m->row.dateUtc});
    return links;
  }

  int UnreadCount(TMailFolder folder) override {
    std::vector<std::int64_t> ids;
    std::string error;
    Select(folder, "is:unread", {}, ids, error);
    return int(ids.size());
  }

  bool SetFlag(std::int64_t id, char flag, bool on, std::string& error) override {
    TFakeMessage* m = Find(id);
    if (!m) {
      error = "邮件已不在";
      return false;
    }
    std::string& flags = m->row.flags;
    std::erase(flags, flag);
    if (on) flags.push_back(flag);
    std::sort(flags.begin(), flags.end());
    return true;
  }

  bool Expunge(std::size_t& removed, std::string&) override {
    const std::size_t before = Messages.size();
    std::erase_if(Messages,
                  [](const TFakeMessage& m) { return m.row.flags.find('T') != std::string::npos; });
    removed = before - Messages.size();
    return true;
  }

  bool Reconcile(std::string&, bool* changed) override {
    if (changed) *changed = false;
    return true;
  }

  TFakeMessage* Find(std::int64_t id) {
    for (TFakeMessage& m : Messages)
      if (m.row.id == id) return &m;
    return nullptr;
  }
  const TFakeMessage* Find(std::int64_t id) const {
    return const_cast<TFakeMailSource*>(this)->Find(id);
  }

  // Message `id` dated `id` minutes after the epoch's first day, subject "Subject id".
  TFakeMessage& Add(std::int64_t id, std::string flags = "S", std::string subject = {}) {
    TFakeMessage m;
    m.row.id = id;
    m.row.file = "cur/" + std::to_string(id) + ":2," + flags;
    m.row.subject = subject.empty() ? "Subject " + std::to_string(id) : subject;
    m.row.fromName = "Sender " + std::to_string(id % 7);
    m.row.dateUtc = 86400 + id * 60;
    m.row.size = std::uint64_t(id) * 100;
    m.row.flags = std::move(flags);
    Messages.push_back(std::move(m));
    return Messages.back();
  }
};

}  // namespace kv::test
