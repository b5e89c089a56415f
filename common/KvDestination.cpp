#include "KvDestination.h"

#include <utility>

namespace kv {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<TKvDestination> ParseDestination(std::string_view text) {
  text = TrimBlanks(text);
  const std::size_t space = text.find_first_of(" \t");
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(0, space);
  const std::string_view target = TrimBlanks(text.substr(space));
  if (target.empty()) return std::nullopt;
  TKvDestination destination;
  if (word == "maildir") {
    destination.kind = TKvDestination::TKind::Maildir;
  } else if (word == "mbox") {
    destination.kind = TKvDestination::TKind::Mbox;
  } else if (word == "mda") {
    destination.kind = TKvDestination::TKind::Mda;
  } else {
    return std::nullopt;
  }
  destination.target = std::string(target);
  return destination;
}

std::string DestinationText(const TKvDestination& destination) {
  switch (destination.kind) {
    case TKvDestination::TKind::Mbox:
      return "mbox " + destination.target;
    case TKvDestination::TKind::Mda:
      return "mda " + destination.target;
    case TKvDestination::TKind::Maildir:
      break;
  }
  return "maildir " + destination.target;
}

}  // namespace kv
