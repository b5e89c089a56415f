#include "KvSyncPolicy.h"

#include "KvMaildir.h"
#include "KvMbox.h"

namespace kv {

bool DueForDeletion(std::optional<std::int64_t> deliveredAt, const TKvSyncPolicy& policy,
                    std::int64_t now) {
  if (!policy.deleteOnServer || !deliveredAt) return false;
  if (policy.deleteAfterDays <= 0) return true;
  return now - *deliveredAt >= static_cast<std::int64_t>(policy.deleteAfterDays) * 86400;
}

TKvSyncPlan PlanSync(const std::vector<TKvListed>& listed, const TKvMailSink* sink,
                     const TKvSyncPolicy& policy, bool haveUidl, std::int64_t now) {
  TKvSyncPlan plan;
  for (const TKvListed& m : listed) {
    if (haveUidl) {
      if (m.uid.empty()) continue;  // not trusted: never fetched or deleted
      if (sink != nullptr && sink->Contains(m.uid)) {
        if (DueForDeletion(sink->DeliveredAt(m.uid), policy, now)) {
          plan.deleteDelivered.push_back(m.number);
        } else if (policy.deleteOnServer) {
          ++plan.keptDelivered;
        }
        continue;
      }
    }
    if (policy.killSize >= 0 && m.size > policy.killSize) {
      if (policy.deleteOnServer && haveUidl) {
        plan.deleteUnfetched.push_back(m.number);
      } else {
        ++plan.overSize;
      }
      continue;
    }
    if (policy.maxSize >= 0 && m.size > policy.maxSize) {
      ++plan.overSize;
      continue;
    }
    if (policy.fetchLimit >= 0 && static_cast<long>(plan.fetch.size()) >= policy.fetchLimit) {
      ++plan.overLimit;
      continue;
    }
    plan.fetch.push_back(m.number);
  }
  return plan;
}

std::string MessageFailureLine(long number, std::string_view uid, std::int64_t size,
                               std::string_view reason, int failedRuns) {
  std::string line = "message " + std::to_string(number) + " (";
  if (!uid.empty()) line.append("UID ").append(uid).append(", ");
  line += size >= 0 ? std::to_string(size) + " bytes" : std::string("size not listed");
  line.append("): ").append(reason);
  if (failedRuns >= 3) line += "；已连续 " + std::to_string(failedRuns) + " 次失败";
  return line;
}

TKvFilterAnswer FilterVerdictOf(const TKvCommandResult& result) {
  if (result.kind == TKvCommandResult::Exited) {
    switch (result.status) {
      case 0:
        return {TKvFilterVerdict::Deliver, {}};
      case 1:
        return {TKvFilterVerdict::Delete, {}};
      case 2:
        return {TKvFilterVerdict::Leave, {}};
      default:
        break;
    }
  }
  return {TKvFilterVerdict::Error, "the filter " + result.Describe()};
}

TKvFilterAnswer RunFilter(const std::string& command, std::string_view headers,
                          std::int64_t listedSize, std::chrono::milliseconds limit) {
  std::string input;
  TCrLfToLf convert;
  convert.Feed(headers, input);
  convert.Finish(input);
  const std::string expanded =
      ExpandCommand(command, {{'F', EnvelopeSender(headers)},
                              {'S', std::to_string(std::max<std::int64_t>(listedSize, 0))}});
  return FilterVerdictOf(RunShellCommand(expanded, input, limit));
}

}  // namespace kv
