// The full-text tokenizer "kvmail": words case-folded and without accents (SQLite's unicode61
// does that part); in Chinese, Japanese and Korean text each character is a token of its own.
// A query string goes through the same rule, and FTS5 reads a quoted string of several
// tokens as a phrase, so "报告" is found inside "季度报告" (and across a line break inside
// it). Single characters rather than overlapping pairs: the same finds, a third less index
// and faster indexing (docs/performance.md).
//
// The indexer tokenizes in its worker threads, not in the single writer: it binds the
// pretokenized form (kPretokenizedMark, then each token followed by kTokenEnd), which the
// registered tokenizer reads back as it stands. Any other text, every query included, is
// tokenized in place by the same rule.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

namespace kv {

inline constexpr std::string_view kPretokenizedMark = "\x01\x02";
inline constexpr char kTokenEnd = '\x01';

// Registers "kvmail" on the connection; raises std::runtime_error when FTS5 is missing.
void RegisterKvmailTokenizer(sqlite3* db);

// The rule outside SQLite's calls, one object per thread. Made from a connection that has
// FTS5 (for unicode61); the object may outlive the connection's use but not its closing.
class TKvTokenizer {
 public:
  explicit TKvTokenizer(sqlite3* db);
  ~TKvTokenizer();
  TKvTokenizer(const TKvTokenizer&) = delete;
  TKvTokenizer& operator=(const TKvTokenizer&) = delete;

  // Calls emit(ctx, token, start, end) for each token; start and end are byte offsets into
  // `text`. A non-zero return stops the walk and is returned.
  using TEmit = int (*)(void* ctx, std::string_view token, int start, int end);
  int Tokenize(std::string_view text, void* ctx, TEmit emit);

  // The pretokenized form of `text`, the mark included.
  std::string Pretokenize(std::string_view text);
  // Appends the pretokenized form of `text` (without the mark) to `out`.
  void AppendTokens(std::string_view text, std::string& out);

  struct TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace kv
