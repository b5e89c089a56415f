#include "KvTokenizer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

// Longer ASCII words (base64 left in a text, long URLs) are cut to this many bytes on both
// sides, documents and queries, so they stay findable without bloating the index.
constexpr std::size_t kMaxAsciiToken = 64;

fts5_api* Fts5Api(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error("SQLite has no FTS5");
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (!api || api->iVersion < 2) throw std::runtime_error("SQLite has no FTS5");
  return api;
}

// Chinese, Japanese and Korean letters: Han (with extensions and compatibility forms),
// Hiragana, Katakana (with its phonetic extensions and half-width forms), Hangul.
bool IsCjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x3FFFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || c == 0x3005;
}

// The code point at p and its length; an invalid byte is one unit of its own (U+FFFD).
char32_t DecodeAt(const unsigned char* p, const unsigned char* e, int& len) {
  const unsigned char b = *p;
  if (b < 0x80) {
    len = 1;
    return b;
  }
  int n = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (b >= 0xF8) n = 0;
  if (n == 0 || e - p < n) {
    len = 1;
    return 0xFFFD;
  }
  char32_t c = b & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (p[i] & 0x3F);
  }
  len = n;
  return c;
}

bool IsAsciiWordByte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

struct TForward {
  void* ctx;
  TKvTokenizer::TEmit emit;
  int base;
};

int ForwardToken(void* p, int, const char* token, int n, int start, int end) {
  auto* f = static_cast<TForward*>(p);
  return f->emit(f->ctx, std::string_view(token, static_cast<std::size_t>(n)), f->base + start,
                 f->base + end);
}

}  // namespace

struct TKvTokenizer::TImpl {
  fts5_tokenizer unicode{};
  Fts5Tokenizer* instance = nullptr;
  std::string lower;

  int Word(const char* p, int start, int end, bool ascii, void* ctx, TEmit emit) {
    if (ascii) {
      const std::size_t n = std::min<std::size_t>(end - start, kMaxAsciiToken);
      lower.assign(p + start, n);
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      return emit(ctx, lower, start, end);
    }
    TForward f{ctx, emit, start};
    return unicode.xTokenize(instance, &f, FTS5_TOKENIZE_DOCUMENT, p + start, end - start,
                             ForwardToken);
  }
};

TKvTokenizer::TKvTokenizer(sqlite3* db) : FImpl(std::make_unique<TImpl>()) {
  fts5_api* api = Fts5Api(db);
  void* user = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &user, &FImpl->unicode) != SQLITE_OK)
    throw std::runtime_error("SQLite's FTS5 has no unicode61 tokenizer");
  const char* args[] = {"remove_diacritics", "2"};
  if (FImpl->unicode.xCreate(user, args, 2, &FImpl->instance) != SQLITE_OK)
    throw std::runtime_error("SQLite's unicode61 tokenizer cannot be made");
}

TKvTokenizer::~TKvTokenizer() {
  if (FImpl->instance) FImpl->unicode.xDelete(FImpl->instance);
}

int TKvTokenizer::Tokenize(std::string_view text, void* ctx, TEmit emit) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const char* chars = text.data();
  int wordStart = -1;
  bool wordAscii = true;
  auto endWord = [&](int at) -> int {
    if (wordStart < 0) return 0;
    const int rc = FImpl->Word(chars, wordStart, at, wordAscii, ctx, emit);
    wordStart = -1;
    wordAscii = true;
    return rc;
  };
  for (const unsigned char* p = begin; p < end;) {
    const int at = static_cast<int>(p - begin);
    int rc = 0;
    if (*p < 0x80) {
      if (IsAsciiWordByte(*p)) {
        if (wordStart < 0) wordStart = at;
      } else {
        rc = endWord(at);
      }
      ++p;
    } else {
      int len = 1;
      const char32_t c = DecodeAt(p, end, len);
      if (IsCjk(c)) {
        // Each character a token of its own: a word of several is found as a phrase of
        // them, wherever it stands in a longer run.
        rc = endWord(at);
        if (!rc)
          rc = emit(ctx, std::string_view(chars + at, static_cast<std::size_t>(len)), at, at + len);
      } else {
        if (wordStart < 0) wordStart = at;
        wordAscii = false;
      }
      p += len;
    }
    if (rc) return rc;
  }
  return endWord(static_cast<int>(text.size()));
}

namespace {
int AppendToken(void* ctx, std::string_view token, int, int) {
  auto& out = *static_cast<std::string*>(ctx);
  out.append(token);
  out.push_back(kTokenEnd);
  return 0;
}
}  // namespace

void TKvTokenizer::AppendTokens(std::string_view text, std::string& out) {
  Tokenize(text, &out, AppendToken);
}

std::string TKvTokenizer::Pretokenize(std::string_view text) {
  std::string out(kPretokenizedMark);
  AppendTokens(text, out);
  return out;
}

// ---- The SQLite side ---------------------------------------------------------------

namespace {

struct TSqlCall {
  void* ctx;
  int (*xToken)(void*, int, const char*, int, int, int);
};

int SqlEmit(void* p, std::string_view token, int start, int end) {
  auto* call = static_cast<TSqlCall*>(p);
  return call->xToken(call->ctx, 0, token.data(), static_cast<int>(token.size()), start, end);
}

int Create(void* user, const char**, int, Fts5Tokenizer** out) {
  try {
    *out = reinterpret_cast<Fts5Tokenizer*>(new TKvTokenizer(static_cast<sqlite3*>(user)));
    return SQLITE_OK;
  } catch (...) {
    return SQLITE_ERROR;
  }
}

void Delete(Fts5Tokenizer* t) {
  delete reinterpret_cast<TKvTokenizer*>(t);
}

int Tokenize(Fts5Tokenizer* t, void* ctx, int flags, const char* text, int n,
             int (*xToken)(void*, int, const char*, int, int, int)) {
  const std::string_view all(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  if ((flags & FTS5_TOKENIZE_DOCUMENT) && all.starts_with(kPretokenizedMark)) {
    // Offsets are only for highlighting, which a contentless table cannot do.
    std::size_t at = kPretokenizedMark.size();
    while (at < all.size()) {
      const std::size_t stop = all.find(kTokenEnd, at);
      const std::size_t e = stop == std::string_view::npos ? all.size() : stop;
      if (e > at) {
        if (const int rc = xToken(ctx, 0, text + at, static_cast<int>(e - at), static_cast<int>(at),
                                  static_cast<int>(e)))
          return rc;
      }
      at = e + 1;
    }
    return SQLITE_OK;
  }
  TSqlCall call{ctx, xToken};
  return reinterpret_cast<TKvTokenizer*>(t)->Tokenize(all, &call, SqlEmit);
}

}  // namespace

void RegisterKvmailTokenizer(sqlite3* db) {
  fts5_api* api = Fts5Api(db);
  // Instances are made from this connection's unicode61 (FTS5 is per connection).
  fts5_tokenizer t{Create, Delete, Tokenize};
  if (api->xCreateTokenizer(api, "kvmail", db, &t, nullptr) != SQLITE_OK)
    throw std::runtime_error("the kvmail tokenizer cannot be registered");
}

}  // namespace kv
