#include "KvThreads.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "KvMessageId.h"

namespace kv {

namespace {

// Only this many ids at the end of a References field are followed: real fields are far
// shorter, and a hostile one must not make threading quadratic.
constexpr std::size_t kMaxReferences = 128;
// A loop check walks up at most this far; a chain deeper than that is not extended from below.
constexpr int kMaxLoopWalk = 4096;

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The reply and forward words we take off, each followed by an optional count and a colon.
constexpr std::array<std::string_view, 11> kPrefixWords = {"re", "fwd",  "fw", "aw", "sv", "vs",
                                                           "wg", "antw", "tr", "rv", "odp"};
constexpr std::array<std::string_view, 8> kPrefixWordsCjk = {"回复", "回覆", "答复", "答覆",
                                                             "转发", "轉發", "转寄", "轉寄"};
constexpr std::string_view kWideColon = "\xEF\xBC\x9A";  // "："

// Length of a colon (ASCII or full width) at the start of `s`, or 0.
std::size_t ColonAt(std::string_view s) {
  if (!s.empty() && s[0] == ':') return 1;
  if (s.starts_with(kWideColon)) return kWideColon.size();
  return 0;
}

// Length of a reply or forward prefix at the start of `s` ("Re:", "RE[2]:", "Fwd :",
// "回复："), or 0.
std::size_t PrefixAt(std::string_view s) {
  for (std::string_view w : kPrefixWordsCjk) {
    if (!s.starts_with(w)) continue;
    std::size_t colon = ColonAt(s.substr(w.size()));
    if (colon) return w.size() + colon;
  }
  for (std::string_view w : kPrefixWords) {
    if (s.size() <= w.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < w.size() && same; ++k) same = LowerAscii(s[k]) == w[k];
    if (!same) continue;
    std::size_t i = w.size();
    if (s[i] == '[' || s[i] == '(') {  // a count: Re[2]: or Re(2):
      char close = s[i] == '[' ? ']' : ')';
      std::size_t j = i + 1;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      if (j == i + 1 || j >= s.size() || s[j] != close) continue;
      i = j + 1;
    }
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t colon = ColonAt(s.substr(i));
    if (colon) return i + colon;
  }
  return 0;
}

struct TContainer {
  int message = -1;  // index into the input, or -1 for an id only referred to
  int parent = -1;
  int firstChild = -1;
  int nextSibling = -1;
};

class TThreader {
 public:
  explicit TThreader(std::span<const TThreadInput> messages) : FIn(messages) {
    FContainers.reserve(messages.size() * 2);
    FById.reserve(messages.size() * 2);
  }

  std::vector<TThreadPlace> Run();

 private:
  int NewContainer() {
    FContainers.emplace_back();
    return static_cast<int>(FContainers.size() - 1);
  }
  int ContainerOf(std::string_view id) {
    auto [it, added] = FById.try_emplace(id, 0);
    if (added) it->second = NewContainer();
    return it->second;
  }
  // True when `ancestor` is `node` or above it (or when the walk is too long to tell).
  bool IsAncestorOrSelf(int ancestor, int node) const {
    for (int steps = 0; node != -1; ++steps) {
      if (node == ancestor || steps > kMaxLoopWalk) return true;
      node = FContainers[node].parent;
    }
    return false;
  }
  bool WouldLoop(int parent, int child) const {
    if (parent == child) return true;
    // A container without children cannot be above anything.
    return FContainers[child].firstChild != -1 && IsAncestorOrSelf(child, parent);
  }
  void Unlink(int child);
  void Link(int parent, int child);
  void LinkMessages();
  void JoinBySubject();
  std::vector<TThreadPlace> Places();

  std::span<const TThreadInput> FIn;
  std::vector<TContainer> FContainers;
  std::vector<int> FOwn;             // container of each message
  std::vector<char> FHasReferences;  // per message
  std::unordered_map<std::string_view, int> FById;
};

void TThreader::Unlink(int child) {
  int parent = FContainers[child].parent;
  if (parent == -1) return;
  int* link = &FContainers[parent].firstChild;
  while (*link != child) link = &FContainers[*link].nextSibling;
  *link = FContainers[child].nextSibling;
  FContainers[child].parent = -1;
  FContainers[child].nextSibling = -1;
}

void TThreader::Link(int parent, int child) {
  FContainers[child].parent = parent;
  FContainers[child].nextSibling = FContainers[parent].firstChild;
  FContainers[parent].firstChild = child;
}

void TThreader::LinkMessages() {
  FOwn.resize(FIn.size());
  FHasReferences.resize(FIn.size());
  std::vector<std::string_view> refs;
  for (std::size_t i = 0; i < FIn.size(); ++i) {
    const TThreadInput& m = FIn[i];
    std::string_view id = ParseMessageId(m.messageId);
    int own = -1;
    if (!id.empty()) {
      own = ContainerOf(id);
      if (FContainers[own].message != -1) own = -1;  // a duplicate id: a container of its own
    }
    if (own == -1) own = NewContainer();
    FContainers[own].message = static_cast<int>(i);
    FOwn[i] = own;

    refs = ParseMessageIds(m.references);
    if (refs.size() > kMaxReferences) refs.erase(refs.begin(), refs.end() - kMaxReferences);
    std::string_view replyTo = ParseMessageId(m.inReplyTo);
    if (!replyTo.empty() && (refs.empty() || refs.back() != replyTo)) refs.push_back(replyTo);
    FHasReferences[i] = refs.empty() ? 0 : 1;

    // Each id's parent is the one before it, unless an earlier message said otherwise.
    int previous = -1;
    for (std::string_view ref : refs) {
      int c = ContainerOf(ref);
      if (previous != -1 && FContainers[c].parent == -1 && !WouldLoop(previous, c))
        Link(previous, c);
      previous = c;
    }
    // The message's own references decide its parent over what others implied; without any,
    // what others implied stands.
    if (previous == -1 || FContainers[own].parent == previous) continue;
    Unlink(own);
    if (!WouldLoop(previous, own)) Link(previous, own);
  }
}

void TThreader::JoinBySubject() {
  // The base subject of a top container: its message's, or for an empty one its first
  // child's.
  auto messageOf = [&](int c) {
    if (FContainers[c].message == -1 && FContainers[c].firstChild != -1)
      c = FContainers[c].firstChild;
    return FContainers[c].message;
  };
  struct TTop {
    int container;
    bool reply;
    std::int64_t date;
  };
  std::unordered_map<std::string, TTop> bySubject;
  std::vector<std::pair<int, std::string>> joiners;
  int count = static_cast<int>(FContainers.size());
  for (int c = 0; c < count; ++c) {
    if (FContainers[c].parent != -1) continue;
    int m = messageOf(c);
    if (m == -1) continue;
    TBaseSubject base = BaseSubject(FIn[m].subject);
    if (base.text.empty()) continue;
    if (base.reply && !FHasReferences[m] && FContainers[c].message == m)
      joiners.emplace_back(c, base.text);
    TTop top{c, base.reply, FIn[m].date};
    auto [it, added] = bySubject.try_emplace(std::move(base.text), top);
    if (added) continue;
    // The thread's beginning: the original rather than a reply, else the oldest.
    TTop& held = it->second;
    if ((held.reply && !top.reply) ||
        (held.reply == top.reply &&
         (top.date < held.date || (top.date == held.date && top.container < held.container))))
      held = top;
  }
  for (const auto& [c, subject] : joiners) {
    int target = bySubject.at(subject).container;
    if (target != c) Link(target, c);
  }
}

std::vector<TThreadPlace> TThreader::Places() {
  int count = static_cast<int>(FContainers.size());
  // The date a container sorts by: its message's, or for an empty one its oldest descendant's.
  std::vector<std::int64_t> key(count, 0);
  std::vector<int> preorder;
  preorder.reserve(count);
  std::vector<int> stack;
  for (int c = 0; c < count; ++c) {
    if (FContainers[c].parent != -1) continue;
    stack.push_back(c);
    while (!stack.empty()) {
      int n = stack.back();
      stack.pop_back();
      preorder.push_back(n);
      for (int k = FContainers[n].firstChild; k != -1; k = FContainers[k].nextSibling)
        stack.push_back(k);
    }
  }
  std::vector<char> keyed(count, 0);
  for (std::size_t k = preorder.size(); k-- > 0;) {
    int n = preorder[k];
    if (FContainers[n].message != -1) {
      key[n] = FIn[FContainers[n].message].date;
      keyed[n] = 1;
    }
    int p = FContainers[n].parent;
    if (p != -1 && FContainers[p].message == -1 && keyed[n] && (!keyed[p] || key[n] < key[p])) {
      key[p] = key[n];
      keyed[p] = 1;
    }
  }

  std::vector<TThreadPlace> places(FIn.size());
  struct TVisit {
    int container;
    int parentMessage;  // input index of the nearest message above, or -1
    int depth;
  };
  std::vector<TVisit> visits;
  std::vector<int> children;
  auto older = [&](int a, int b) {
    if (key[a] != key[b]) return key[a] < key[b];
    return a < b;
  };
  for (int root = 0; root < count; ++root) {
    const TContainer& r = FContainers[root];
    if (r.parent != -1 || (r.firstChild == -1 && r.message == -1)) continue;
    std::int64_t threadId = 0;
    int order = 0;
    visits.push_back({root, -1, 0});
    while (!visits.empty()) {
      TVisit v = visits.back();
      visits.pop_back();
      int m = FContainers[v.container].message;
      int below = v.parentMessage, depth = v.depth;
      if (m != -1) {
        if (threadId == 0) threadId = FIn[m].id;
        TThreadPlace& p = places[m];
        p.threadId = threadId;
        p.parentId = v.parentMessage == -1 ? 0 : FIn[v.parentMessage].id;
        p.depth = v.depth;
        p.order = order++;
        below = m;
        ++depth;
      }
      children.clear();
      for (int k = FContainers[v.container].firstChild; k != -1; k = FContainers[k].nextSibling)
        children.push_back(k);
      std::sort(children.begin(), children.end(), older);
      // Pushed newest first, so the oldest is visited next.
      for (std::size_t k = children.size(); k-- > 0;) visits.push_back({children[k], below, depth});
    }
  }
  return places;
}

std::vector<TThreadPlace> TThreader::Run() {
  LinkMessages();
  JoinBySubject();
  return Places();
}

}  // namespace

std::vector<TThreadPlace> ComputeThreads(std::span<const TThreadInput> messages) {
  return TThreader(messages).Run();
}

TBaseSubject BaseSubject(std::string_view s) {
  TBaseSubject out;
  for (;;) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    if (std::size_t n = PrefixAt(s)) {
      s.remove_prefix(n);
      out.reply = true;
      continue;
    }
    // A list tag such as "[kvmail-dev] ", when something follows it.
    if (!s.empty() && s.front() == '[') {
      std::size_t close = s.find(']');
      if (close != std::string_view::npos && close <= 64 &&
          s.find_first_not_of(" \t", close + 1) != std::string_view::npos) {
        s.remove_prefix(close + 1);
        continue;
      }
    }
    break;
  }
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  constexpr std::string_view kFwdTail = "(fwd)";
  if (s.size() >= kFwdTail.size()) {
    std::string_view tail = s.substr(s.size() - kFwdTail.size());
    bool same = true;
    for (std::size_t k = 0; k < tail.size() && same; ++k) same = LowerAscii(tail[k]) == kFwdTail[k];
    if (same) {
      s.remove_suffix(kFwdTail.size());
      out.reply = true;
    }
  }
  out.text.reserve(s.size());
  bool blank = false;
  for (char c : s) {
    if (IsBlank(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.text.empty()) out.text += ' ';
    blank = false;
    out.text += LowerAscii(c);
  }
  return out;
}

}  // namespace kv
