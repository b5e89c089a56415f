#include "KvPop3Batch.h"

#include <algorithm>
#include <utility>

#include "KvEmailCommon.h"

namespace kv {

TPop3Batch::TPop3Batch(TCommandKind kind, std::vector<long> numbers,
                       std::vector<std::int64_t> sizes, bool pipelined, long lines)
    : FKind(kind),
      FNumbers(std::move(numbers)),
      FSizes(std::move(sizes)),
      FLines(lines),
      FPipelined(pipelined) {
  FSizes.resize(FNumbers.size(), -1);
}

std::string TPop3Batch::Line(std::size_t index) const {
  const std::string number = std::to_string(FNumbers[index]);
  switch (FKind) {
    case TCommandKind::Top:
      return "TOP " + number + " " + std::to_string(FLines);
    case TCommandKind::Dele:
      return "DELE " + number;
    default:
      return "RETR " + number;
  }
}

// Only a download's messages count against the reply window.
std::uint64_t TPop3Batch::ListedBytes(std::size_t index) const {
  if (FKind != TCommandKind::BatchRetr || FSizes[index] <= 0) return 0;
  return static_cast<std::uint64_t>(FSizes[index]);
}

std::vector<TPop3Batch::TCommand> TPop3Batch::NextCommands() {
  std::vector<TCommand> out;
  while (!FStopped && FSent < FNumbers.size()) {
    const std::size_t inFlight = FSent - FDone;
    if (inFlight > 0 && !FPipelined) break;
    std::string line = Line(FSent);
    if (inFlight > 0 && FInFlightBytes + line.size() + 2 > kWindowBytes) break;
    const std::uint64_t listed = ListedBytes(FSent);
    if (inFlight > 0 && FReplyBytes + listed > kWindowReplyBytes) break;
    FReplyBytes += listed;
    FInFlightBytes += line.size() + 2;
    out.push_back({std::move(line),
                   {FKind, FKind != TCommandKind::Dele, false, FNumbers[FSent], FSizes[FSent]}});
    ++FSent;
  }
  return out;
}

void TPop3Batch::Replied(bool ok, std::string_view status) {
  if (FDone >= FSent) return;  // nothing is out: no reply to count
  FInFlightBytes -= std::min(FInFlightBytes, Line(FDone).size() + 2);
  FReplyBytes -= std::min(FReplyBytes, ListedBytes(FDone));
  ++FDone;
  if (ok) return;
  // Commands in flight are still answered; none goes out after a refusal.
  if (FError.empty()) FError = std::string(Trim(status));
  FStopped = true;
}

}  // namespace kv
