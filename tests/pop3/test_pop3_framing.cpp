// The reply framing fed at every chunk size: a reply must come out the same however the
// bytes are split.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KvPop3Framing.h"

namespace kv {
namespace {

using S = TPop3FrameStatus;
using M = TPop3FrameMode;

// Checks the reply framer by feeding it byte strings and comparing status, status line, body and
// left-over bytes. A table of cases goes through FeedInChunks and Expect twice, once cut at
// regular intervals and once at random offsets, with a fresh framer for each split. The later
// tests drive the framer by hand: Start picks the mode and limits, Feed or Resume frames, and
// Acknowledge ends a finished reply but keeps the bytes behind it. The rest pin the size limits,
// the check for a single command line, and a large dot-stuffed body.
struct TFrameCase {
  const char* name;
  M mode;
  std::string input;
  S status;
  // Without its line end. Expect skips it for a single-line reply that is still incomplete.
  std::string statusLine;
  std::string body;
  // Bytes behind the finished reply. It stays empty for an incomplete one, even when half a
  // terminator is being held back.
  std::string pending;
};

// The length is explicit because a NUL would end a plain C string: "+OK \0\xff\x80 x\r\n" is 11
// bytes, 9 without the line end.
std::string Bytes(const char* s, std::size_t n) {
  return std::string(s, n);
}

const std::vector<TFrameCase>& Cases() {
  // One leading dot is dropped from a body line, so "..x" gives ".x", ".." gives "." and ".y"
  // gives "y". Only a line that is a lone dot ends the body.
  static const std::vector<TFrameCase> cases = {
      {"single line", M::SingleLine, "+OK ready\r\n", S::Complete, "+OK ready", "", ""},
      {"single line, LF alone", M::SingleLine, "+OK ready\n", S::Complete, "+OK ready", "", ""},
      {"second reply kept", M::SingleLine, "+OK a\r\n+OK b\r\n", S::Complete, "+OK a", "",
       "+OK b\r\n"},
      {"single line incomplete", M::SingleLine, "+OK no line end", S::NeedMore, "", "", ""},
      {"CR alone does not end a line", M::SingleLine, "+OK a\rb\r\n", S::Complete, "+OK a\rb", "",
       ""},
      {"NUL and 8-bit bytes kept", M::SingleLine, Bytes("+OK \0\xff\x80 x\r\n", 11), S::Complete,
       Bytes("+OK \0\xff\x80 x", 9), "", ""},
      {"listing", M::MultiLine, "+OK scan listing follows\r\n1 405\r\n2 300\r\n.\r\n", S::Complete,
       "+OK scan listing follows", "1 405\r\n2 300\r\n", ""},
      {"empty listing", M::MultiLine, "+OK\r\n.\r\n", S::Complete, "+OK", "", ""},
      {"negative status ends a multi-line reply", M::MultiLine, "-ERR no\r\n1 2\r\n.\r\n",
       S::Complete, "-ERR no", "", "1 2\r\n.\r\n"},
      {"dot-stuffing undone", M::MultiLine, "+OK 3 octets\r\n..x\r\n..\r\n...\r\n.y\r\n.\r\nNEXT",
       S::Complete, "+OK 3 octets", ".x\r\n.\r\n..\r\ny\r\n", "NEXT"},
      {"dot inside a line stays", M::MultiLine, "+OK\r\nab.\r\n a.\r\n.\r\n", S::Complete, "+OK",
       "ab.\r\n a.\r\n", ""},
      {"dot CR then more is a line", M::MultiLine, "+OK\r\n.\rx\r\n.\r\n", S::Complete, "+OK",
       "\rx\r\n", ""},
      {"terminator needs its own line", M::MultiLine, "+OK\r\nlast line.\r\n", S::NeedMore, "+OK",
       "last line.\r\n", ""},
      {"half a terminator", M::MultiLine, "+OK\r\nabc\r\n.\r", S::NeedMore, "+OK", "abc\r\n", ""},
      {"LF line ends", M::MultiLine, "+OK\n1 2\n..\n.\n", S::Complete, "+OK", "1 2\n.\n", ""},
      {"blank lines and bare CR kept", M::MultiLine, "+OK\r\n\r\na\rb\r\n\r\n.\r\n", S::Complete,
       "+OK", "\r\na\rb\r\n\r\n", ""},
      {"last line without line end", M::MultiLine, "+OK\r\nabc", S::NeedMore, "+OK", "abc", ""},
      {"pipelined reply after the terminator", M::MultiLine, "+OK\r\nm\r\n.\r\n+OK 2 3\r\n",
       S::Complete, "+OK", "m\r\n", "+OK 2 3\r\n"},
  };
  return cases;
}

struct TResult {
  S status;
  std::string statusLine, body, pending;
};

// The cuts are ascending offsets into the input, not lengths; a descending pair would wrap the
// unsigned cut - pos. With 11 bytes and cuts 4 and 8, the feeds are 4, 4 and 3 bytes.
TResult FeedInChunks(const TFrameCase& c, const std::vector<std::size_t>& cuts) {
  TPop3Framer f;
  f.Start(c.mode);
  std::size_t pos = 0;
  for (std::size_t cut : cuts) {
    // Feeding goes on after the reply is complete, so bytes arriving later must still collect in
    // Pending.
    f.Feed(std::string_view(c.input).substr(pos, cut - pos));
    pos = cut;
  }
  f.Feed(std::string_view(c.input).substr(pos));
  // The result owns its strings, since the framer ends with this function.
  return {f.Status(), f.StatusLine(), f.Body(), std::string(f.Pending())};
}

void Expect(const TFrameCase& c, const TResult& r, const std::string& how) {
  SCOPED_TRACE(std::string(c.name) + ", " + how);
  EXPECT_EQ(r.status, c.status) << Pop3FrameStatusName(r.status);
  // The incomplete multi-line cases all have a finished status line, so theirs is compared too.
  if (c.status == S::Complete || c.mode == M::MultiLine) {
    EXPECT_EQ(r.statusLine, c.statusLine);
  }
  EXPECT_EQ(r.body, c.body);
  EXPECT_EQ(r.pending, c.pending);
}

TEST(Pop3Framing, EveryChunkSize) {
  for (const TFrameCase& c : Cases()) {
    for (std::size_t size = 1; size <= c.input.size(); ++size) {
      std::vector<std::size_t> cuts;
      // No cut falls at the end of the input; the largest size therefore feeds everything in one
      // call.
      for (std::size_t p = size; p < c.input.size(); p += size) cuts.push_back(p);
      Expect(c, FeedInChunks(c, cuts), "chunk size " + std::to_string(size));
    }
  }
}

TEST(Pop3Framing, RandomSplits) {
  // The fixed seed gives the same splits on each run, so a failing round can be repeated.
  std::mt19937 rng(1939);
  for (const TFrameCase& c : Cases()) {
    for (int round = 0; round < 50; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t p = 1; p < c.input.size(); ++p)
        if (rng() % 3 == 0) cuts.push_back(p);
      Expect(c, FeedInChunks(c, cuts), "random round " + std::to_string(round));
    }
  }
}

TEST(Pop3Framing, KeptBytesFrameTheNextReply) {
  TPop3Framer f;
  f.Start(M::SingleLine);
  ASSERT_EQ(f.Feed("+OK greeting\r\n+OK 2 3\r\n1 4\r\n2 5\r\n.\r\n-ERR"), S::Complete);
  EXPECT_EQ(f.StatusLine(), "+OK greeting");
  f.Acknowledge();
  EXPECT_EQ(f.Feed(" late\r\n"), S::Idle);  // nothing started: kept, not framed
  f.Start(M::MultiLine);
  // Resume frames the bytes already kept, without new input.
  ASSERT_EQ(f.Resume(), S::Complete);
  EXPECT_EQ(f.StatusLine(), "+OK 2 3");
  EXPECT_EQ(f.Body(), "1 4\r\n2 5\r\n");
  // The terminator is not counted as a line.
  EXPECT_EQ(f.BodyLines(), 2u);
  f.Acknowledge();
  f.Start(M::SingleLine);
  ASSERT_EQ(f.Resume(), S::Complete);
  // The "-ERR" left by the first Feed and the " late" fed while idle join into one line.
  EXPECT_EQ(f.StatusLine(), "-ERR late");
  EXPECT_TRUE(f.Pending().empty());
  f.Start(M::SingleLine);
  EXPECT_EQ(f.Resume(), S::NeedMore);
  f.Reset();
  EXPECT_EQ(f.Status(), S::Idle);
}

TEST(Pop3Framing, StatusLineLimit) {
  const std::size_t max = Pop3Limits::MaxStatusLine;
  TPop3Framer f;
  f.Start(M::SingleLine);
  // The limit counts the line with its CR, without the LF.
  EXPECT_EQ(f.Feed("+OK" + std::string(max - 4, 'a') + "\r\n"), S::Complete);
  // 3 + (max - 4) characters; the CR brings the line exactly to the limit.
  EXPECT_EQ(f.StatusLine().size(), max - 1);
  for (M mode : {M::SingleLine, M::MultiLine}) {
    f.Start(mode);
    std::string chunk(4096, 'x');
    S s = S::NeedMore;
    // No LF is ever sent, so the limit must strike while the line is still open, once more than
    // max bytes are in.
    for (std::size_t sent = 0; sent <= max && s == S::NeedMore; sent += chunk.size())
      s = f.Feed(chunk);
    EXPECT_EQ(s, S::LineTooLong);
  }
}

TEST(Pop3Framing, BodyLimits) {
  const std::size_t maxLine = Pop3Limits::MaxMultiLineLine;
  {
    TPop3Framer f;
    f.Start(M::MultiLine);
    // maxLine - 2 characters plus CR LF is exactly maxLine.
    EXPECT_EQ(f.Feed("+OK\r\n" + std::string(maxLine - 2, 'a') + "\r\n.\r\n"), S::Complete);
    f.Start(M::MultiLine);
    EXPECT_EQ(f.Feed("+OK\r\n" + std::string(maxLine, 'a') + "\r\n"), S::LineTooLong);
    f.Start(M::MultiLine);  // a stuffed dot counts too
    EXPECT_EQ(f.Feed("+OK\r\n." + std::string(maxLine, 'a')), S::LineTooLong);
  }
  {
    // A message's lines are bounded by the caller's line limit alone (the download's bound).
    TPop3Framer f;
    const std::string line = "." + std::string(2 * maxLine, 'm') + "\r\n";
    f.Start(M::MultiLine, UINT64_MAX, SIZE_MAX, 0, SIZE_MAX);
    EXPECT_EQ(f.Feed("+OK\r\n" + line + ".\r\n"), S::Complete);
    // The stuffed dot is gone from the body.
    EXPECT_EQ(f.Body(), line.substr(1));
    f.Start(M::MultiLine, UINT64_MAX, SIZE_MAX, 0, 8);
    EXPECT_EQ(f.Feed("+OK\r\n012345\r\n"), S::NeedMore);  // 8 bytes with the line end
    // 7 characters plus CR LF make 9 bytes, one over the limit.
    EXPECT_EQ(f.Feed("0123456\r\n"), S::LineTooLong);
  }
  {
    TPop3Framer f;
    f.Start(M::MultiLine, UINT64_MAX, 3);
    // Three lines fit a limit of three: the terminator is free, and ".3 3" is an ordinary line.
    EXPECT_EQ(f.Feed("+OK\r\n1 1\r\n2 2\r\n.3 3\r\n.\r\n"), S::Complete);
    f.Start(M::MultiLine, UINT64_MAX, 3);
    EXPECT_EQ(f.Feed("+OK\r\n1 1\r\n2 2\r\n3 3\r\n..4 4\r\n"), S::TooManyLines);
  }
  {
    TPop3Framer f;
    // The body limit leaves out the status line and terminator: 9 bytes pass under 10, while the
    // 12 below do not.
    f.Start(M::MultiLine, 10);
    EXPECT_EQ(f.Feed("+OK\r\n0123456\r\n.\r\n"), S::Complete);  // 9 bytes
    f.Start(M::MultiLine, 10);
    EXPECT_EQ(f.Feed("+OK\r\n0123456789\r\n"), S::BodyTooLarge);
  }
  EXPECT_EQ(Pop3Limits::MaxDownloadSize(0), Pop3Limits::DownloadSlack);
  EXPECT_EQ(Pop3Limits::MaxDownloadSize(-5), Pop3Limits::DownloadSlack);
  // Twice the listed size plus the slack, capped at MaxDownload. Zero and negative sizes leave
  // just the slack, and INT64_MAX must reach the cap without overflowing when doubled.
  EXPECT_EQ(Pop3Limits::MaxDownloadSize(1000), 2000 + Pop3Limits::DownloadSlack);
  EXPECT_EQ(Pop3Limits::MaxDownloadSize(INT64_MAX), Pop3Limits::MaxDownload);
  EXPECT_EQ(Pop3Limits::MaxDownloadSize(Pop3Limits::MaxDownload), Pop3Limits::MaxDownload);
}

// Every command kind's framing, from the one table both the dialogue and the batches use.
TEST(Pop3Framing, TableOfEveryCommandKind) {
  using K = TCommandKind;
  constexpr std::uint64_t kListed = 1000;
  const std::uint64_t mailBody = Pop3Limits::MaxDownloadSize(kListed);
  const std::size_t mailReserve = kListed + 64 * 1024;
  struct TRow {
    TPendingReply reply;
    M mode;
    std::uint64_t maxBody;
    std::size_t maxLine, maxLines, reserve;
    const char* tooLarge;
  };
  const std::size_t line = Pop3Limits::MaxMultiLineLine, entries = Pop3Limits::MaxListEntries;
  const TRow rows[] = {
      {{K::Greeting}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::User}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::Apop}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::Pass}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::Stls}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::TlsHandshake}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::Noop}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::List, false}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},  // LIST n
      {{K::List, true}, M::MultiLine, Pop3Limits::MaxListBytes, line, entries, 0, kListTooLarge},
      {{K::Retr, true, false, 1, kListed},
       M::MultiLine,
       mailBody,
       SIZE_MAX,
       SIZE_MAX,
       mailReserve,
       kMailTooLarge},
      {{K::Quit}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::Auth}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::Capa, true},
       M::MultiLine,
       Pop3Limits::MaxCapabilityBytes,
       line,
       Pop3Limits::MaxCapabilityBytes,
       0,
       kCapabilitiesTooLarge},
      {{K::Uidl, true}, M::MultiLine, Pop3Limits::MaxListBytes, line, entries, 0, kListTooLarge},
      {{K::Top, true, false, 1, kListed},
       M::MultiLine,
       mailBody,
       SIZE_MAX,
       SIZE_MAX,
       0,
       kMailTooLarge},
      {{K::Dele, false, false, 1, kListed}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::Rset}, M::SingleLine, UINT64_MAX, line, entries, 0, nullptr},
      {{K::BatchRetr, true, false, 1, kListed},
       M::MultiLine,
       mailBody,
       SIZE_MAX,
       SIZE_MAX,
       mailReserve,
       kMailTooLarge},
  };
  std::vector<bool> seen(static_cast<std::size_t>(K::Count));
  for (const TRow& r : rows) {
    SCOPED_TRACE(CommandKindName(r.reply.Kind));
    seen[static_cast<std::size_t>(r.reply.Kind)] = true;
    const TPop3Framing f = FramingFor(r.reply);
    EXPECT_EQ(f.Mode, r.mode);
    EXPECT_EQ(f.MaxBody, r.maxBody);
    EXPECT_EQ(f.MaxLine, r.maxLine);
    EXPECT_EQ(f.MaxLines, r.maxLines);
    EXPECT_EQ(f.Reserve, r.reserve);
    EXPECT_STREQ(f.TooLarge, r.tooLarge);
  }
  for (std::size_t k = 0; k < seen.size(); ++k)
    EXPECT_TRUE(seen[k]) << "no row for " << CommandKindName(static_cast<K>(k));

  // Sizes at the edges: an unlisted TOP is held by the ceiling, a reserve by its own bound.
  EXPECT_EQ(FramingFor({K::Top, true, false, 1, -1}).MaxBody, Pop3Limits::MaxDownload);
  EXPECT_EQ(FramingFor({K::Retr, true, false, 1, 1ll << 40}).Reserve, Pop3Limits::MaxReserve);
  EXPECT_EQ(FramingFor({K::BatchRetr, true, false, 1, 0}).Reserve, 64u * 1024);
}

// A 10 MB line is mail like any other, in a single RETR and in a batch alike.
TEST(Pop3Framing, LongMessageLineInEveryDownload) {
  const std::string line = std::string(10 << 20, 'y') + "\r\n";
  const std::string mail = "Subject: x\r\n\r\n" + line;
  for (TCommandKind kind : {TCommandKind::Retr, TCommandKind::BatchRetr}) {
    SCOPED_TRACE(CommandKindName(kind));
    TPop3Framer f;
    f.Start(FramingFor({kind, true, false, 2, static_cast<std::int64_t>(mail.size())}));
    EXPECT_EQ(f.Feed("+OK\r\n" + mail + ".\r\n"), S::Complete);
    EXPECT_TRUE(f.Body() == mail);
  }
}

// The ceiling is decided from the listed size, and the sentence names the message.
TEST(Pop3Framing, DownloadCeiling) {
  EXPECT_FALSE(Pop3Limits::AboveDownloadCeiling(-1));
  EXPECT_FALSE(Pop3Limits::AboveDownloadCeiling(0));
  EXPECT_FALSE(Pop3Limits::AboveDownloadCeiling(2ll << 30));
  EXPECT_TRUE(Pop3Limits::AboveDownloadCeiling((2ll << 30) + 1));
  EXPECT_TRUE(Pop3Limits::AboveDownloadCeiling(3'000'000'000));
  EXPECT_EQ(AboveCeilingText(3, 3'000'000'000),
            "邮件 3（3000000000 字节）超过 2 GiB 的下载上限，已跳过");
  EXPECT_EQ(AboveCeilingText(1, 3'000'000'000, "u-1"),
            "邮件 1（UID u-1，3000000000 字节）超过 2 GiB 的下载上限，已跳过");
}

// A CR, LF or NUL would end a command early and start another.
TEST(Pop3Command, IsOneCommandLine) {
  EXPECT_TRUE(IsOneCommandLine("PASS s3cret with blanks\t\x7f\xe6\x97\xa5"));
  EXPECT_TRUE(IsOneCommandLine(""));
  for (const char* bad : {"PASS a\r\nDELE 1", "a\r", "\nDELE 1"})
    EXPECT_FALSE(IsOneCommandLine(bad)) << bad;
  // 6 + 1 + 6 bytes; without the length the string would stop at the NUL and pass.
  EXPECT_FALSE(IsOneCommandLine(std::string("PASS a\0DELE 1", 13)));
}

// A large body is appended in runs: the result must still be exact.
TEST(Pop3Framing, LargeBodyInOddChunks) {
  std::string message;
  std::string wire = "+OK\r\n";
  for (int i = 0; i < 20000; ++i) {
    std::string line = (i % 7 == 0 ? "." : "") + std::to_string(i) + " line of text";
    message += line + "\r\n";
    // Every seventh line starts with a dot and is stuffed on the wire: ".7 line of text" is sent
    // as "..7 line of text", while message keeps the single dot.
    wire += (line[0] == '.' ? "." : "") + line + "\r\n";
  }
  wire += ".\r\n";
  TPop3Framer f;
  f.Start(M::MultiLine, UINT64_MAX, SIZE_MAX, message.size());
  for (std::size_t pos = 0; pos < wire.size(); pos += 4093)
    f.Feed(std::string_view(wire).substr(pos, 4093));
  ASSERT_EQ(f.Status(), S::Complete);
  EXPECT_EQ(f.Body(), message);
}

}  // namespace
}  // namespace kv
