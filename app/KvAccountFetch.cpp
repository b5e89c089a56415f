#include "KvAccountFetch.h"

#include <memory>
#include <optional>

#include "KvEmailComponent.h"
#include "KvSecure.h"
#include "KvSync.h"

namespace kv {

TKvFetchJob MakeAccountFetch(const TKvAccount& account, const std::string& maildir,
                             std::string& error) {
  if (account.host.empty() || maildir.empty()) {
    error = "the account names no server or no maildir";
    return {};
  }
  // The keyring is asked here, on the window's thread, where every other keyring call of the
  // window runs: its jobs are not safe from two threads at once. A password-command runs on
  // the fetch's thread, so a slow one never freezes the window.
  std::optional<TKvPasswordLookup> early;
  if (account.passwordCommand.empty()) early = LookupPassword(account);
  auto secret = std::make_shared<std::optional<TKvPasswordLookup>>(std::move(early));
  return [account, maildir, secret](TKvFetchEvents& events) {
    TKvFetchResult result;
    TKvPasswordLookup lookup = secret->has_value() ? **secret : LookupPassword(account);
    if (secret->has_value() && (*secret)->password) SecureErase(*(*secret)->password);
    if (!lookup.password) {
      result.error = lookup.error;
      return result;
    }
    TKvPop3 pop;
    ApplyAccount(pop, account);
    pop.SetPassword(*lookup.password);
    SecureErase(*lookup.password);
    TSyncRequest request;
    request.delivery = {TKvDestination::TKind::Maildir, maildir};
    request.mailboxKey = account.MailboxKey();
    request.deleteOnServer = false;  // the window never deletes on the server
    std::size_t planned = 0;
    TSyncEvents sync;
    // The first failure is the one the status bar says.
    sync.report = [&result](const std::string& text) {
      if (result.error.empty()) result.error = text;
    };
    sync.planned = [&planned, &events](std::size_t messages, std::uint64_t) {
      planned = messages;
      if (events.progress) events.progress(0, messages);
    };
    // The count, each time it moves (the component reports every read).
    std::size_t shown = 0;
    sync.progress = [&planned, &shown, &events](std::size_t messages, std::uint64_t) {
      if (messages == shown || !events.progress) return;
      shown = messages;
      events.progress(messages, planned);
    };
    sync.delivered = events.delivered;
    sync.cancelled = events.cancelled;
    TSyncSummary summary;
    result.ok = SyncMailbox(pop, request, sync, summary);
    result.fetched = summary.fetched;
    if (!result.ok && result.error.empty() && !summary.cancelled) result.error = pop.StatusText();
    return result;
  };
}

}  // namespace kv
