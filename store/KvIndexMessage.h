// What the index keeps of one message: the row's fields and the full-text columns, read from
// a parsed message by the display rule (the body text is that of the part a reader is shown,
// an HTML text without its markup). Runs in the indexer's worker threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class TKvMIMEParser;
class TKvTokenizer;

// At most this much body text is indexed per message; the rest is still shown.
inline constexpr std::size_t kMaxIndexedText = std::size_t(1) << 20;
inline constexpr std::size_t kSnippetChars = 160;

struct TIndexedMessage {
  std::string messageId, inReplyTo, refs;  // ids without angle brackets; refs blank-separated
  std::int64_t dateUtc = 0;
  int dateZone = 0;
  std::string fromName, fromAddr, toText, ccText, subject;
  int attachmentCount = 0;
  std::string attachmentNames;  // newline-separated
  std::string snippet;
  // The full-text columns, pretokenized (KvTokenizer.h).
  std::string ftsSubject, ftsSender, ftsRecipients, ftsBody, ftsAttachments;
};

// Reads the loaded message; the parser's text parts are consumed.
TIndexedMessage ReadForIndex(TKvMIMEParser& parser, TKvTokenizer& tokenizer);

struct TMailbox {
  std::string name;  // decoded UTF-8, quotes removed
  std::string addr;  // the address itself (local@domain)
};
// The mailboxes of an address field's decoded text ("A <a@x>, b@y, \"C, D\" <c@z>"); groups'
// names dropped.
std::vector<TMailbox> ReadAddressList(std::string_view decoded);

}  // namespace kv
