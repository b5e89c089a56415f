// POP3 reply framing fed a byte stream split at fuzzer-chosen points. Each reply framed from
// the chunks must equal the reply framed from the whole stream at once and, within the
// limits, what a plain line-by-line reading of RFC 1939 gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "KvPop3Framing.h"

namespace {

using kv::TPop3FrameMode;
using kv::TPop3Framer;
using kv::TPop3FrameStatus;

struct TReply {
  TPop3FrameStatus status;
  std::string statusLine, body;
};

#define CHECK(cond)       \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

// The line-by-line reading: one reply from the front of `in`; `used` is what it took.
TReply Reference(std::string_view in, TPop3FrameMode mode, std::size_t& used) {
  TReply r{TPop3FrameStatus::NeedMore, "", ""};
  std::size_t lf = in.find('\n');
  if (lf == std::string_view::npos) {
    used = in.size();
    return r;
  }
  r.statusLine = std::string(in.substr(0, lf));
  if (!r.statusLine.empty() && r.statusLine.back() == '\r') r.statusLine.pop_back();
  std::size_t pos = lf + 1;
  if (mode == TPop3FrameMode::SingleLine || r.statusLine.empty() || r.statusLine[0] != '+') {
    r.status = TPop3FrameStatus::Complete;
    used = pos;
    return r;
  }
  while (pos < in.size()) {
    lf = in.find('\n', pos);
    if (lf == std::string_view::npos) {
      std::string_view rest = in.substr(pos);
      if (rest[0] == '.') {
        rest.remove_prefix(1);
        if (rest.empty() || rest == "\r") rest = {};  // terminator still possible
      }
      r.body += rest;
      used = in.size();
      return r;
    }
    std::string_view line = in.substr(pos, lf + 1 - pos);
    pos = lf + 1;
    if (line == ".\r\n" || line == ".\n") {
      r.status = TPop3FrameStatus::Complete;
      used = pos;
      return r;
    }
    if (line[0] == '.') line.remove_prefix(1);
    r.body += line;
  }
  used = in.size();
  return r;
}

// Frames replies one after another, alternating modes by `modes`, feeding `chunks`.
std::vector<TReply> FrameAll(std::string_view stream, const std::vector<std::size_t>& chunks,
                             std::uint8_t modes, std::size_t maxLines, std::uint64_t maxBody) {
  std::vector<TReply> out;
  TPop3Framer f;
  auto modeOf = [&](std::size_t i) {
    return (modes >> (i % 8)) & 1 ? TPop3FrameMode::MultiLine : TPop3FrameMode::SingleLine;
  };
  f.Start(modeOf(0), maxBody, maxLines);
  std::size_t pos = 0, c = 0;
  auto take = [&](TPop3FrameStatus s) {
    // A finished reply is recorded and the next begins from the kept bytes.
    while (s != TPop3FrameStatus::NeedMore) {
      out.push_back({s, f.StatusLine(), f.Body()});
      if (s != TPop3FrameStatus::Complete || out.size() > 4096) return false;
      f.Acknowledge();
      f.Start(modeOf(out.size()), maxBody, maxLines);
      s = f.Resume();
    }
    return true;
  };
  while (pos < stream.size()) {
    const std::size_t n =
        std::min(chunks.empty() ? stream.size() : chunks[c++ % chunks.size()], stream.size() - pos);
    const TPop3FrameStatus s = f.Feed(stream.substr(pos, n));
    pos += n;
    if (!take(s)) return out;
  }
  out.push_back({f.Status(), f.StatusLine(), f.Body()});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t modes = data[0];
  const std::uint8_t control = data[1];
  const std::size_t nChunks = (control & 7) + 1;
  if (size < 2 + nChunks) return 0;
  std::vector<std::size_t> chunks;
  for (std::size_t i = 0; i < nChunks; ++i) chunks.push_back(data[2 + i] % 17 + 1);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2 + nChunks,
                                size - 2 - nChunks);
  // Small limits sometimes, so their paths are reached with short inputs.
  const bool tight = control & 8;
  const std::size_t maxLines = tight ? (control >> 4) : kv::Pop3Limits::MaxListEntries;
  const std::uint64_t maxBody = tight ? (control >> 2) * 3 : UINT64_MAX;

  const std::vector<TReply> chunked = FrameAll(stream, chunks, modes, maxLines, maxBody);
  const std::vector<TReply> whole = FrameAll(stream, {}, modes, maxLines, maxBody);
  CHECK(chunked.size() == whole.size());
  std::size_t bodyBytes = 0;
  for (std::size_t i = 0; i < chunked.size(); ++i) {
    CHECK(chunked[i].status == whole[i].status);
    if (chunked[i].status != TPop3FrameStatus::Complete &&
        chunked[i].status != TPop3FrameStatus::NeedMore)
      break;  // past a limit the reply is dropped; how much was held differs by chunking
    CHECK(chunked[i].statusLine == whole[i].statusLine);
    CHECK(chunked[i].body == whole[i].body);
    bodyBytes += chunked[i].body.size() + chunked[i].statusLine.size();
  }
  CHECK(bodyBytes <= stream.size());  // unstuffing never adds

  // Against the line-by-line reading, as long as no limit was reached.
  std::string_view rest = stream;
  for (std::size_t i = 0; i < chunked.size(); ++i) {
    const TReply& got = chunked[i];
    if (got.status != TPop3FrameStatus::Complete && got.status != TPop3FrameStatus::NeedMore) break;
    std::size_t used = 0;
    const TPop3FrameMode mode =
        (modes >> (i % 8)) & 1 ? TPop3FrameMode::MultiLine : TPop3FrameMode::SingleLine;
    const TReply want = Reference(rest, mode, used);
    CHECK(got.status == want.status);  // terminator found exactly when it is there
    if (want.status == TPop3FrameStatus::Complete) {
      CHECK(got.statusLine == want.statusLine);
    }
    CHECK(got.body == want.body);
    rest.remove_prefix(used);
  }
  return 0;
}
