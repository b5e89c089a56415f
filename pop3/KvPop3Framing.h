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
// A message listed above the ceiling could never be taken whole: it is not asked for.
constexpr bool AboveDownloadCeiling(std::int64_t listedSize) {
  return listedSize > 0 && static_cast<std::uint64_t>(listedSize) > MaxDownload;
}
}  // namespace Pop3Limits

// Why a message is not asked for: "邮件 3（UID u-3，3221225472 字节）超过 2 GiB
// 的下载上限，已跳过"; without a UID the parenthesis holds the size alone.
std::string AboveCeilingText(long number, std::int64_t listedSize, std::string_view uid = {});

// What a command sent (or the greeting) waits for. Replies come in the order the commands
// went out, so the front of the component's queue is the reply being read.
enum class TCommandKind : std::uint8_t {
  Greeting,
  User,
  Apop,
  Pass,
  Stls,
  TlsHandshake,  // no reply: the handshake after the STLS answer
  Noop,
  List,
  Retr,
  Quit,  // any data at all answers it
  Auth,  // AUTH or the client's answer to a "+ " challenge
  // The retriever's commands.
  Capa,
  Uidl,
  Top,
  Dele,
  Rset,
  BatchRetr,
  Count  // not a command: the number of kinds
};
const char* CommandKindName(TCommandKind kind);

struct TPendingReply {
  TCommandKind Kind = TCommandKind::Greeting;
  bool MultiLine = false;   // LIST without a number
  bool ToMailList = false;  // LIST of a refresh: the reply becomes the mailbox list
  long Number = 0;          // the message of a RETR, TOP, DELE or batch RETR
  std::int64_t Size = -1;   // its listed size, when known
};

enum class TPop3FrameMode { SingleLine, MultiLine };

enum class TPop3FrameStatus {
  Idle,          // no reply started
  NeedMore,      // the reply is not complete yet
  Complete,      // StatusLine() (and Body() for a multi-line reply) hold the reply
  LineTooLong,   // a limit on one line was passed
  TooManyLines,  // more body lines than allowed
  BodyTooLarge,  // more body bytes than allowed
};

// How the reply to one command is framed, and what passing its bounds is called.
struct TPop3Framing {
  TPop3FrameMode Mode = TPop3FrameMode::SingleLine;
  std::uint64_t MaxBody = UINT64_MAX;
  std::size_t MaxLine = Pop3Limits::MaxMultiLineLine;  // each body line, its line end included
  std::size_t MaxLines = Pop3Limits::MaxListEntries;
  std::size_t Reserve = 0;             // bytes of body buffer reserved ahead
  const char* TooLarge = nullptr;      // the body passed MaxBody (a multi-line reply)
  const char* TooManyLines = nullptr;  // the body passed MaxLines
};
// The one table of every command kind's framing: the classic dialogue and the batches both
// start their replies from it.
TPop3Framing FramingFor(const TPendingReply& reply);

// What the component says when a reply passes a bound (sources: shown through
// TranslatePop3Text, in the interface language).
inline constexpr char kLineTooLong[] = QT_TRANSLATE_NOOP("TKvPop3", "服务器的应答行过长，连接已关闭");
inline constexpr char kTooManyEntries[] = QT_TRANSLATE_NOOP("TKvPop3", "邮件列表的条目过多，连接已关闭");
inline constexpr char kListTooLarge[] = QT_TRANSLATE_NOOP("TKvPop3", "邮件列表过大，连接已关闭");
inline constexpr char kMailTooLarge[] = QT_TRANSLATE_NOOP("TKvPop3", "邮件数据超出所列大小过多，连接已关闭");
inline constexpr char kCapabilitiesTooLarge[] = QT_TRANSLATE_NOOP("TKvPop3", "服务器的能力列表过大，连接已关闭");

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
  void Start(const TPop3Framing& framing) {
    Start(framing.Mode, framing.MaxBody, framing.MaxLines, framing.Reserve, framing.MaxLine);
  }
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
