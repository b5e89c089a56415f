// Reply framing for the POP3 client: fed received bytes in any chunks, it yields one
// complete reply at a time. Plain C++ so that it can be tested and fuzzed without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "KvPop3Text.h"

namespace kv {

// Bounds on what a server may make us hold; beyond them the operation ends and the
// connection is closed.
namespace Pop3Limits {
inline constexpr std::size_t MaxStatusLine = 64 * 1024;  // a single-line reply
// A line of a listing (LIST and the like). A message line has no bound of its own: only the
// download's (MaxDownloadSize) holds it, as a mail may carry a long line.
inline constexpr std::size_t MaxMultiLineLine = 1024 * 1024;
inline constexpr std::size_t MaxListEntries = 10'000'000;            // lines of a mailbox list
inline constexpr std::uint64_t MaxListBytes = 256ull * 1024 * 1024;  // a whole mailbox list
inline constexpr std::uint64_t DownloadSlack = 1024 * 1024;          // beyond twice the listed size
inline constexpr std::uint64_t MaxDownload = 2ull * 1024 * 1024 * 1024;  // whatever is listed
inline constexpr std::size_t MaxCapabilityBytes = 64 * 1024;             // a CAPA reply
inline constexpr std::size_t MaxIdleBytes = 1024 * 1024;                 // unrequested bytes kept
inline constexpr std::uint64_t MaxReserve = 256ull * 1024 * 1024;        // buffer reserved ahead
// A download may grow to twice its listed size plus the slack; the listed size is the
// server's word, so there is a ceiling too.
constexpr std::uint64_t MaxDownloadSize(std::int64_t listedSize) {
  const std::uint64_t listed = listedSize > 0 ? static_cast<std::uint64_t>(listedSize) : 0;
  if (listed > (MaxDownload - DownloadSlack) / 2) return MaxDownload;
  return 2 * listed + DownloadSlack;
}
}  // namespace Pop3Limits

enum class TPop3FrameMode { SingleLine, MultiLine };

enum class TPop3FrameStatus {
  Idle,          // no reply started
  NeedMore,      // the reply is not complete yet
  Complete,      // StatusLine() (and Body() for a multi-line reply) hold the reply
  LineTooLong,   // a limit on one line was passed
  TooManyLines,  // more body lines than allowed
  BodyTooLarge,  // more body bytes than allowed
};

// One reply at a time. A multi-line reply is a status line and, when the status line begins
// with "+", the lines up to the terminating "." line; a "-" status line ends it at once.
// Bytes that arrive after a complete reply are kept for the next one.
class TPop3Framer {
 public:
  // Starts the next reply. Bytes kept from before are framed first: call Resume() (or Feed()).
  // `maxLine` bounds each body line, its line end included.
  void Start(TPop3FrameMode mode, std::uint64_t maxBody = UINT64_MAX,
             std::size_t maxLines = Pop3Limits::MaxListEntries, std::size_t reserve = 0,
             std::size_t maxLine = Pop3Limits::MaxMultiLineLine);
  // Appends received bytes and frames as far as they go.
  TPop3FrameStatus Feed(std::string_view data);
  // Frames the kept bytes only.
  TPop3FrameStatus Resume() { return Feed({}); }
  // Drops everything, kept bytes included (a new connection).
  void Reset();

  // The caller has taken the complete reply: later bytes are kept until the next Start().
  // StatusLine() and Body() stay as they are.
  void Acknowledge() {
    if (FStatus == TPop3FrameStatus::Complete) FStatus = TPop3FrameStatus::Idle;
  }
  TPop3FrameStatus Status() const { return FStatus; }
  bool Busy() const { return FStatus == TPop3FrameStatus::NeedMore; }
  TPop3FrameMode Mode() const { return FMode; }
  // The status line without its line end (CR LF, or a lone LF).
  const std::string& StatusLine() const { return FStatusLine; }
  bool StatusLineDone() const { return FPhase != TPhase::Status; }
  // Multi-line: the lines after the status line, dot-unstuffed, line ends as sent, without
  // the terminating line. Movable: the caller may take it.
  std::string& Body() { return FBody; }
  const std::string& Body() const { return FBody; }
  std::size_t BodyLines() const { return FLines; }
  // Bytes received after the complete reply, or while no reply was started.
  std::string_view Pending() const { return FPending; }

 private:
  enum class TPhase { Status, Body, Done };
  // Body line-start sub-states, so a stuffed dot or the terminator can span chunks.
  enum class TLineStart { Mid, Start, Dot, DotCr };

  std::size_t FrameStatus(std::string_view data);
  std::size_t FrameBody(std::string_view data);
  std::size_t Frame(std::string_view data);
  bool BodyRoom(std::size_t n);
  // Counts a new body line against the line limit; false (status set) once it is reached.
  bool CountLine();
  void StartBodyLine();

  TPop3FrameMode FMode = TPop3FrameMode::SingleLine;
  TPop3FrameStatus FStatus = TPop3FrameStatus::Idle;
  TPhase FPhase = TPhase::Done;
  TLineStart FLineStart = TLineStart::Start;
  std::string FStatusLine;
  std::string FBody;
  std::string FPending;
  std::uint64_t FMaxBody = UINT64_MAX;
  std::size_t FMaxLines = Pop3Limits::MaxListEntries;
  std::size_t FMaxLine = Pop3Limits::MaxMultiLineLine;
  std::size_t FLines = 0;
  std::size_t FLineLength = 0;  // bytes of the current body line so far, line end included
};

const char* Pop3FrameStatusName(TPop3FrameStatus status);

// A command is one line: a CR, LF or NUL in its text would end it early and let the rest
// go out as a command of its own. True when `text` has none of them.
bool IsOneCommandLine(std::string_view text);

// What refuses a login whose user name or password would break its command line.
inline constexpr TKvPop3Text kCredentialsBreakLine =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "用户名或密码中含有换行符或空字符")};

}  // namespace kv
