// A batch of TOP, DELE or RETR commands, one per message: which go out next, the replies
// counted as they come back in order, and a stop after the first refusal. Plain C++: the
// component writes the lines and frames the replies; this only keeps count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KvPop3Framing.h"

namespace kv {

// As many commands in flight as fit in a send buffer of this size (RFC 2449 pipelining).
inline constexpr std::size_t kWindowBytes = 64 * 1024;
// And no more messages asked for than this many listed bytes: replies the caller has not
// taken yet wait in the socket's buffer, which would otherwise grow with the batch.
inline constexpr std::uint64_t kWindowReplyBytes = 4 * 1024 * 1024;

class TPop3Batch {
 public:
  struct TCommand {
    std::string Line;     // without its line end
    TPendingReply Reply;  // what it waits for
  };

  TPop3Batch() = default;
  // `kind` is Top, Dele or BatchRetr; `sizes[i]` is the listed size of `numbers[i]` (-1 when
  // not listed); `lines` is TOP's line count. Without `pipelined` one command is out at a time.
  TPop3Batch(TCommandKind kind, std::vector<long> numbers, std::vector<std::int64_t> sizes,
             bool pipelined, long lines = 0);

  // The commands the window lets out now, in order: none after a refusal, none while one is
  // out without pipelining; with it, at least one whenever none is out.
  std::vector<TCommand> NextCommands();
  // The reply to the oldest command out has come, positive or not; the first refusal's
  // status line is kept (trimmed) and nothing more goes out after it.
  void Replied(bool ok, std::string_view status);

  TCommandKind Kind() const { return FKind; }
  std::size_t Count() const { return FNumbers.size(); }
  std::size_t Sent() const { return FSent; }
  std::size_t Answered() const { return FDone; }
  std::size_t InFlight() const { return FSent - FDone; }
  bool Stopped() const { return FStopped; }
  // Every command that will go out has been answered.
  bool Finished() const { return FDone == FSent && (FStopped || FSent == FNumbers.size()); }
  // The first refusal; empty when there was none.
  const std::string& Error() const { return FError; }

 private:
  std::string Line(std::size_t index) const;
  std::uint64_t ListedBytes(std::size_t index) const;

  TCommandKind FKind = TCommandKind::BatchRetr;
  std::vector<long> FNumbers;
  std::vector<std::int64_t> FSizes;
  long FLines = 0;
  bool FPipelined = false;
  std::size_t FSent = 0;           // commands sent so far
  std::size_t FDone = 0;           // replies handled so far
  std::size_t FInFlightBytes = 0;  // bytes of the commands whose reply is awaited
  std::uint64_t FReplyBytes = 0;   // listed sizes of the messages asked for, not yet in
  bool FStopped = false;
  std::string FError;
};

}  // namespace kv
