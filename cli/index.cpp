// kvmail-cli index and search: the local index of a Maildir, built and searched in the
// program itself (no Qt, no network module), so that a search as a process starts at once.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KvIndex.h"
#include "KvIndexFeed.h"
#include "KvTerminalText.h"
#include "account_maildir.h"
#include "commands.h"
#include "json.h"
#include "rows.h"

namespace kv::cli {

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(text).c_str());
  return 1;
}

struct TIndexCliOptions {
  std::string account, maildir, query;
  bool rebuild = false, json = false, threads = false;
  long limit = -1;
};

// The Maildir the options name; nullopt after the message has been printed.
std::optional<std::string> ResolveMaildir(const TIndexCliOptions& o, int& status) {
  if (!o.account.empty() && !o.maildir.empty()) {
    status = UsageError("give --account or --maildir, not both");
    return std::nullopt;
  }
  std::string dir = o.maildir;
  if (!o.account.empty()) {
    std::string error;
    if ((status = RefuseUntrustedAccountsFile()) != 0) return std::nullopt;
    std::optional<std::string> found = AccountMaildir(o.account, error);
    if (!found) {
      status = Fail(error);
      return std::nullopt;
    }
    dir = *found;
  }
  if (dir.empty()) {
    status = UsageError("name the mail: --account NAME or --maildir DIR");
    return std::nullopt;
  }
  struct stat st {};
  if (stat((dir + "/cur").c_str(), &st) != 0 && stat((dir + "/new").c_str(), &st) != 0) {
    status = Fail(dir + " is not a Maildir (it has neither cur/ nor new/)");
    return std::nullopt;
  }
  return dir;
}

std::optional<long> Number(const std::string& text) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stol(text);
}

// Parses the options both commands share; a usage error has been printed when false.
bool ParseOptions(const std::vector<std::string>& args, bool search, TIndexCliOptions& o,
                  int& status) {
  bool haveQuery = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue = a == "--account" || a == "--maildir" || (search && a == "--limit");
    if (takesValue && i + 1 >= args.size()) {
      status = UsageError("a value must follow " + a);
      return false;
    }
    if (a == "--account") {
      o.account = args[++i];
    } else if (a == "--maildir") {
      o.maildir = args[++i];
      if (o.maildir.empty()) {
        status = UsageError("--maildir takes a folder");
        return false;
      }
    } else if (!search && a == "--rebuild") {
      o.rebuild = true;
    } else if (search && a == "--json") {
      o.json = true;
    } else if (search && a == "--threads") {
      o.threads = true;
    } else if (search && a == "--limit") {
      const std::optional<long> n = Number(args[++i]);
      if (!n) {
        status = UsageError("--limit takes a number of messages");
        return false;
      }
      o.limit = *n;
    } else if (search && a == "--") {
      for (++i; i < args.size(); ++i) o.query += (o.query.empty() ? "" : " ") + args[i];
      haveQuery = true;
    } else if (a.starts_with("--") || (a.size() > 1 && a[0] == '-' && !search)) {
      status = UsageError("unknown option " + a);
      return false;
    } else if (search) {
      // The words of the query may come as one argument or several.
      o.query += (o.query.empty() ? "" : " ") + a;
      haveQuery = true;
    } else {
      status = UsageError("index takes no " + a);
      return false;
    }
  }
  if (search && !haveQuery) {
    status = UsageError("search needs a QUERY");
    return false;
  }
  return true;
}

void Notice(const TKvIndex& index) {
  if (!index.Notice().empty())
    std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(index.Notice()).c_str());
}

// ---- Printing ---------------------------------------------------------------------

// The row's date in the process's time zone, in the display form show and fetch use.
std::string LocalDate(std::int64_t utc) {
  if (utc == 0) return "";
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "";
  try {
    return DateTimeToStr(UnixSecondsToDateTime(utc + tm.tm_gmtoff));
  } catch (const EConvertError&) {
    return "";
  }
}

// The JSON form of an index row's date; "" for none (or a value no mail date reaches).
std::string JsonDate(std::int64_t utc) {
  if (utc == 0) return "";
  try {
    return IsoUtc(UnixSecondsToDateTime(utc));
  } catch (const EConvertError&) {
    return "";
  }
}

std::string Sender(const TIndexRow& r) {
  if (r.fromName.empty()) return r.fromAddr;
  if (r.fromAddr.empty()) return r.fromName;
  return r.fromName + " <" + r.fromAddr + ">";
}

void AppendJsonRow(std::string& out, const TIndexRow& r, const std::string& path, int depth) {
  out += "{\"date\": ";
  AppendJsonString(out, JsonDate(r.dateUtc));
  out += ", \"from\": ";
  AppendJsonString(out, r.fromName);
  out += ", \"from_addr\": ";
  AppendJsonString(out, r.fromAddr);
  out += ", \"subject\": ";
  AppendJsonString(out, r.subject);
  out += ", \"flags\": ";
  AppendJsonString(out, r.flags);
  out += ", \"file\": ";
  AppendJsonString(out, path);
  out += ", \"size\": " + std::to_string(r.size);
  out += ", \"thread\": " + std::to_string(r.threadId);
  if (depth >= 0) out += ", \"depth\": " + std::to_string(depth);
  out += ", \"snippet\": ";
  AppendJsonString(out, r.snippet);
  out += ", \"attachments\": [";
  for (std::size_t i = 0; i < r.attachmentNames.size(); ++i) {
    if (i) out += ", ";
    AppendJsonString(out, r.attachmentNames[i]);
  }
  out += "]}";
}

std::string TextRow(const TIndexRow& r, const std::string& path, int depth) {
  const std::string indent(depth > 0 ? static_cast<std::size_t>(depth) * 2 : 0, ' ');
  return Row({LocalDate(r.dateUtc), Sender(r), indent + r.subject, r.flags, path});
}

// The rows of each thread that has a match, threads in the order of their newest match, each
// in tree order (a parent before its replies, siblings by date), with the depth of each.
std::vector<std::pair<TIndexRow, int>> ThreadRows(TKvIndex& index,
                                                  const std::vector<TIndexRow>& matches) {
  std::vector<std::pair<TIndexRow, int>> out;
  std::vector<std::int64_t> order;
  for (const TIndexRow& r : matches)
    if (std::find(order.begin(), order.end(), r.threadId) == order.end())
      order.push_back(r.threadId);
  for (std::int64_t thread : order) {
    std::vector<TIndexRow> rows = index.Thread(thread);
    std::map<std::int64_t, std::vector<std::size_t>> children;
    std::vector<std::size_t> tops;
    std::map<std::int64_t, std::size_t> at;
    for (std::size_t i = 0; i < rows.size(); ++i) at[rows[i].id] = i;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].parentId && at.count(rows[i].parentId))
        children[rows[i].parentId].push_back(i);
      else
        tops.push_back(i);
    }
    // Depth first; the tree is the threads' own, loops already broken there.
    std::vector<std::pair<std::size_t, int>> stack;
    for (std::size_t k = tops.size(); k-- > 0;) stack.emplace_back(tops[k], 0);
    std::vector<bool> done(rows.size());
    while (!stack.empty()) {
      const auto [i, depth] = stack.back();
      stack.pop_back();
      if (done[i]) continue;
      done[i] = true;
      out.emplace_back(rows[i], depth);
      const std::vector<std::size_t>& kids = children[rows[i].id];
      for (std::size_t k = kids.size(); k-- > 0;) stack.emplace_back(kids[k], depth + 1);
    }
  }
  return out;
}

bool WriteAll(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace

int RunIndex(const std::vector<std::string>& args) {
  TIndexCliOptions o;
  int status = 0;
  if (!ParseOptions(args, false, o, status)) return status;
  const std::optional<std::string> dir = ResolveMaildir(o, status);
  if (!dir) return status;
  TIndexOptions options;
  const bool tty = isatty(STDERR_FILENO);
  if (tty) {
    options.progress = [](std::size_t done, std::size_t total) {
      std::fprintf(stderr, "\rindexing %zu of %zu", done, total);
      std::fflush(stderr);
    };
  }
  try {
    TKvIndex index(*dir, options);
    Notice(index);
    // Asked for by name: every file is looked at, whatever the folders' times say.
    const TIndexStats s = o.rebuild ? index.Rebuild() : index.Reconcile(true);
    if (tty) std::fputs("\r\033[K", stderr);
    std::printf("%zu added, %zu renamed, %zu removed, %zu unchanged, %zu skipped\n", s.added,
                s.renamed, s.removed, s.unchanged, s.skipped);
    if (s.skipped)
      std::fprintf(stderr, "kvmail-cli: %zu file%s could not be read as mail and %s skipped\n",
                   s.skipped, s.skipped == 1 ? "" : "s", s.skipped == 1 ? "was" : "were");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunSearch(const std::vector<std::string>& args) {
  TIndexCliOptions o;
  int status = 0;
  if (!ParseOptions(args, true, o, status)) return status;
  const std::optional<std::string> dir = ResolveMaildir(o, status);
  if (!dir) return status;
  try {
    TKvIndex index(*dir);
    Notice(index);
    // The index follows the Maildir first: what another program changed is found.
    index.Reconcile();
    TIndexListRequest request;
    request.query = o.query;
    request.limit = o.limit;
    const std::vector<TIndexRow> matches = index.List(request);
    std::string out;
    const std::string base = *dir + (dir->ends_with('/') ? "" : "/");
    std::vector<std::pair<TIndexRow, int>> rows;
    if (o.threads) {
      rows = ThreadRows(index, matches);
    } else {
      for (const TIndexRow& r : matches) rows.emplace_back(r, -1);
    }
    if (o.json) out += "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string path = base + rows[i].first.file;
      if (o.json) {
        out += i ? ",\n" : "\n";
        AppendJsonRow(out, rows[i].first, path, rows[i].second);
      } else {
        out += TextRow(rows[i].first, path, rows[i].second);
      }
      if (out.size() > (1 << 16)) {
        if (!WriteAll(out)) return 1;
        out.clear();
      }
    }
    if (o.json) out += rows.empty() ? "]\n" : "\n]\n";
    if (!WriteAll(out)) return 1;
  } catch (const EIndexQueryError& e) {
    // The query's own sentence says what is wrong; the usage would bury it.
    std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(e.what()).c_str());
    return 2;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace kv::cli
