#include "KvDeliverySpec.h"

#include <utility>

namespace kv {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<TKvDeliverySpec> ParseDeliverySpec(std::string_view text) {
  text = TrimBlanks(text);
  const std::size_t space = text.find_first_of(" \t");
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(0, space);
  const std::string_view target = TrimBlanks(text.substr(space));
  if (target.empty()) return std::nullopt;
  TKvDeliverySpec spec;
  if (word == "maildir") {
    spec.kind = TKvDeliverySpec::TKind::Maildir;
  } else if (word == "mbox") {
    spec.kind = TKvDeliverySpec::TKind::Mbox;
  } else if (word == "mda") {
    spec.kind = TKvDeliverySpec::TKind::Mda;
  } else {
    return std::nullopt;
  }
  spec.target = std::string(target);
  return spec;
}

std::string DeliverySpecText(const TKvDeliverySpec& spec) {
  switch (spec.kind) {
    case TKvDeliverySpec::TKind::Mbox:
      return "mbox " + spec.target;
    case TKvDeliverySpec::TKind::Mda:
      return "mda " + spec.target;
    case TKvDeliverySpec::TKind::Maildir:
      break;
  }
  return "maildir " + spec.target;
}

}  // namespace kv
