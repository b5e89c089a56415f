// Conversation threads from Message-ID, In-Reply-To and References: the container algorithm.
// Plain C++ over plain data, no database.
//
// Every id seen gets a container; a message fills the container of its own id, and the ids it
// refers to are linked parent to child in the order it gives them. A parent that is not in the
// mailbox stays an empty container, so its replies still share a thread. A second message with
// an id already taken gets a container of its own. A link that would close a loop is not made.
// A message with no reference at all whose subject is a reply or forward form ("Re: x",
// "回复：x") joins the thread that begins with subject "x".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct TThreadInput {
  std::int64_t id = 0;          // the caller's key; must be unique and nonzero
  std::string_view messageId;   // the Message-ID field, or the bare id
  std::string_view inReplyTo;   // the field, or the bare id
  std::string_view references;  // the field, or ids separated by blanks
  std::string_view subject;     // decoded
  std::int64_t date = 0;        // Unix seconds; orders siblings
};

struct TThreadPlace {
  std::int64_t threadId = 0;  // id of the thread's first message in tree order
  std::int64_t parentId = 0;  // nearest ancestor that is a message here; 0 at the top
  int depth = 0;              // number of such ancestors
  int order = 0;              // position in the thread's tree order: parents before children,
                              // siblings oldest first
};

// One place per input, in input order. Views in `messages` are read during the call only.
std::vector<TThreadPlace> ComputeThreads(std::span<const TThreadInput> messages);

// A subject without its reply and forward prefixes ("Re:", "Re[2]:", "Fwd:", "Aw:",
// "回复：", "转发:", …, repeated), list tags ("[list] ") and a trailing "(fwd)"; blanks
// collapsed, ASCII letters lowercase. `reply` tells whether any prefix was taken off.
struct TBaseSubject {
  std::string text;
  bool reply = false;
};
TBaseSubject BaseSubject(std::string_view subject);

}  // namespace kv
