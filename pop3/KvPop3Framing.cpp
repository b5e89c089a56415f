#include "KvPop3Framing.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace kv {

const char* Pop3FrameStatusName(TPop3FrameStatus status) {
  switch (status) {
    case TPop3FrameStatus::Idle:
      return "Idle";
    case TPop3FrameStatus::NeedMore:
      return "NeedMore";
    case TPop3FrameStatus::Complete:
      return "Complete";
    case TPop3FrameStatus::LineTooLong:
      return "LineTooLong";
    case TPop3FrameStatus::TooManyLines:
      return "TooManyLines";
    case TPop3FrameStatus::BodyTooLarge:
      return "BodyTooLarge";
  }
  return "?";
}

const char* CommandKindName(TCommandKind kind) {
  static constexpr const char* kNames[] = {
      "Greeting", "User", "Apop", "Pass", "Stls", "TlsHandshake", "Noop", "List",      "Retr",
      "Quit",     "Auth", "Capa", "Uidl", "Top",  "Dele",         "Rset", "BatchRetr",
  };
  static_assert(std::size(kNames) == static_cast<std::size_t>(TCommandKind::Count),
                "one name per command kind");
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kNames) ? kNames[index] : "?";
}

TPop3Framing FramingFor(const TPendingReply& reply) {
  TPop3Framing f;  // a single line, bounded by MaxStatusLine alone
  switch (reply.Kind) {
    case TCommandKind::List:
      if (!reply.MultiLine) break;  // LIST n: one line
      [[fallthrough]];
    case TCommandKind::Uidl:
      f.Mode = TPop3FrameMode::MultiLine;
      f.MaxBody = Pop3Limits::MaxListBytes;
      f.MaxLines = Pop3Limits::MaxListEntries;
      f.TooLarge = kListTooLarge;
      f.TooManyLines = kTooManyEntries;
      break;
    case TCommandKind::Capa:
      f.Mode = TPop3FrameMode::MultiLine;
      f.MaxBody = Pop3Limits::MaxCapabilityBytes;
      f.MaxLines = Pop3Limits::MaxCapabilityBytes;
      f.TooLarge = kCapabilitiesTooLarge;
      f.TooManyLines = kCapabilitiesTooLarge;
      break;
    case TCommandKind::Retr:
    case TCommandKind::BatchRetr:
    case TCommandKind::Top: {
      // Mail: a line of it is bounded by the download alone, as a mail may carry a long one.
      f.Mode = TPop3FrameMode::MultiLine;
      f.MaxBody =
          reply.Size >= 0 ? Pop3Limits::MaxDownloadSize(reply.Size) : Pop3Limits::MaxDownload;
      f.MaxLine = SIZE_MAX;
      f.MaxLines = SIZE_MAX;
      f.TooLarge = kMailTooLarge;
      f.TooManyLines = kMailTooLarge;
      if (reply.Kind != TCommandKind::Top) {
        // Room for the message as listed (plus a little), so the buffer is not copied as it
        // grows; a TOP reply is a small part of its message.
        const std::uint64_t listed =
            static_cast<std::uint64_t>(std::max<std::int64_t>(reply.Size, 0));
        f.Reserve = static_cast<std::size_t>(std::min(listed + 64 * 1024, Pop3Limits::MaxReserve));
      }
      break;
    }
    case TCommandKind::Greeting:
    case TCommandKind::User:
    case TCommandKind::Apop:
    case TCommandKind::Pass:
    case TCommandKind::Stls:
    case TCommandKind::TlsHandshake:
    case TCommandKind::Noop:
    case TCommandKind::Quit:
    case TCommandKind::Auth:
    case TCommandKind::Dele:
    case TCommandKind::Rset:
    case TCommandKind::Count:
      break;
  }
  return f;
}

std::string AboveCeilingText(long number, std::int64_t listedSize, std::string_view uid) {
  static_assert(Pop3Limits::MaxDownload == 2ull << 30, "the text names the ceiling");
  std::string text =
      uid.empty()
          ? TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "邮件 %1（%2 字节）超过 2 GiB 的下载上限，已跳过")}
                .Text()
          : TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3",
                                          "邮件 %1（UID %3，%2 字节）超过 2 GiB 的下载上限，已跳过")}
                .Text();
  const std::pair<const char*, std::string> fields[] = {
      {"%1", std::to_string(number)}, {"%2", std::to_string(listedSize)}, {"%3", std::string(uid)}};
  for (const auto& [mark, value] : fields) {
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, 2, value);
  }
  return text;
}

bool IsOneCommandLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void TPop3Framer::Start(TPop3FrameMode mode, std::uint64_t maxBody, std::size_t maxLines,
                        std::size_t reserve, std::size_t maxLine) {
  FMode = mode;
  FStatus = TPop3FrameStatus::NeedMore;
  FPhase = TPhase::Status;
  FLineStart = TLineStart::Start;
  FStatusLine.clear();
  // A fresh buffer, so that a body the caller moved out leaves nothing behind.
  std::string().swap(FBody);
  if (reserve > 0) FBody.reserve(reserve);
  FMaxBody = maxBody;
  FMaxLines = maxLines;
  FMaxLine = maxLine;
  FLines = 0;
  FLineLength = 0;
}

void TPop3Framer::Reset() {
  FStatus = TPop3FrameStatus::Idle;
  FPhase = TPhase::Done;
  FStatusLine.clear();
  std::string().swap(FBody);
  std::string().swap(FPending);
  FLines = 0;
  FLineLength = 0;
}

TPop3FrameStatus TPop3Framer::Feed(std::string_view data) {
  if (FStatus != TPop3FrameStatus::NeedMore) {
    // No reply in progress (or it is finished): keep the bytes for the next one.
    FPending.append(data);
    return FStatus;
  }
  if (!FPending.empty()) {
    // Kept bytes come first; whatever is left of them after this reply stays kept.
    std::string kept;
    kept.swap(FPending);
    const std::size_t used = Frame(kept);
    if (FStatus != TPop3FrameStatus::NeedMore) {
      FPending.assign(kept, used, std::string::npos);
      FPending.append(data);
      return FStatus;
    }
  }
  const std::size_t used = Frame(data);
  if (FStatus == TPop3FrameStatus::Complete) FPending.assign(data.substr(used));
  return FStatus;
}

std::size_t TPop3Framer::Frame(std::string_view data) {
  std::size_t used = 0;
  if (FPhase == TPhase::Status) used += FrameStatus(data);
  if (FPhase == TPhase::Body && FStatus == TPop3FrameStatus::NeedMore)
    used += FrameBody(data.substr(used));
  return used;
}

std::size_t TPop3Framer::FrameStatus(std::string_view data) {
  const void* lf = data.empty() ? nullptr : std::memchr(data.data(), '\n', data.size());
  const std::size_t take =
      lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) : data.size();
  if (FStatusLine.size() + take > Pop3Limits::MaxStatusLine) {
    FStatus = TPop3FrameStatus::LineTooLong;
    return data.size();
  }
  FStatusLine.append(data.data(), take);
  if (!lf) return data.size();
  if (!FStatusLine.empty() && FStatusLine.back() == '\r') FStatusLine.pop_back();
  const bool body =
      FMode == TPop3FrameMode::MultiLine && !FStatusLine.empty() && FStatusLine[0] == '+';
  if (body) {
    FPhase = TPhase::Body;
  } else {
    FPhase = TPhase::Done;
    FStatus = TPop3FrameStatus::Complete;
  }
  return take + 1;
}

bool TPop3Framer::BodyRoom(std::size_t n) {
  if (n > FMaxLine - FLineLength) {
    FStatus = TPop3FrameStatus::LineTooLong;
    return false;
  }
  if (FBody.size() + n > FMaxBody) {
    FStatus = TPop3FrameStatus::BodyTooLarge;
    return false;
  }
  FLineLength += n;
  return true;
}

bool TPop3Framer::CountLine() {
  if (FLines >= FMaxLines) {
    FStatus = TPop3FrameStatus::TooManyLines;
    return false;
  }
  ++FLines;
  return true;
}

void TPop3Framer::StartBodyLine() {
  FLineStart = TLineStart::Start;
  FLineLength = 0;
}

std::size_t TPop3Framer::FrameBody(std::string_view data) {
  const char* const begin = data.data();
  const char* p = begin;
  const char* const end = begin + data.size();
  while (p < end) {
    switch (FLineStart) {
      case TLineStart::Start:
        if (*p == '.') {
          // The dot is dropped whatever follows: either it stuffs the line or it starts
          // the terminator. It still counts against the line length.
          if (FLineLength >= FMaxLine) {
            FStatus = TPop3FrameStatus::LineTooLong;
            return data.size();
          }
          ++FLineLength;
          FLineStart = TLineStart::Dot;
          ++p;
          continue;
        }
        if (!CountLine()) return data.size();
        FLineStart = TLineStart::Mid;
        continue;
      case TLineStart::Dot:
        if (*p == '\n') {  // "." LF: a server that ends lines with LF alone
          ++p;
          FPhase = TPhase::Done;
          FStatus = TPop3FrameStatus::Complete;
          return static_cast<std::size_t>(p - begin);
        }
        if (*p == '\r') {
          FLineStart = TLineStart::DotCr;
          ++p;
          continue;
        }
        if (!CountLine()) return data.size();
        FLineStart = TLineStart::Mid;
        continue;
      case TLineStart::DotCr:
        if (*p == '\n') {
          ++p;
          FPhase = TPhase::Done;
          FStatus = TPop3FrameStatus::Complete;
          return static_cast<std::size_t>(p - begin);
        }
        // ".\r" then more: a line of its own whose stuffed dot is gone; the CR stays.
        if (!CountLine()) return data.size();
        if (!BodyRoom(1)) return data.size();
        FBody.push_back('\r');
        FLineStart = TLineStart::Mid;
        continue;
      case TLineStart::Mid: {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* runEnd = lf ? static_cast<const char*>(lf) + 1 : end;
        const std::size_t n = static_cast<std::size_t>(runEnd - p);
        if (!BodyRoom(n)) return data.size();
        FBody.append(p, n);
        p = runEnd;
        if (lf) StartBodyLine();
        continue;
      }
    }
  }
  return data.size();
}

}  // namespace kv
