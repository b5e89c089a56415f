// kvmail-cli fetch: the mailbox list or one message from a POP3 server, through the same
// component, operations and events as the window.
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KvAccounts.h"
#include "KvEmailComponent.h"
#include "KvLanguage.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvPlatform.h"
#include "KvPop3Framing.h"
#include "KvSasl.h"
#include "KvSecure.h"
#include "KvTerminalText.h"
#include "network.h"
#include "options.h"
#include "rows.h"

namespace kv::cli {
namespace {

struct TFetchOptions : TServerOptions {
  bool list = false;
  bool headers = false;  // --list --headers: date, from and subject of each message
  int retr = 0;          // 0: no --retr
  std::string output;
  bool json = false;
};

// Fills `o`; returns 0, or the exit status of a usage error.
int ParseArgs(const std::vector<std::string>& args, TFetchOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const TOptionResult r = ParseServerOption(args, i, o); r != TOptionResult::NotMine) {
      if (r == TOptionResult::UsageError) return 2;
      continue;
    }
    const std::string& a = args[i];
    const bool takesValue = a == "--retr" || a == "-o";
    if (takesValue && i + 1 >= args.size()) return UsageError("a value must follow " + a);
    const std::string value = takesValue ? args[++i] : std::string();
    if (a == "--list") {
      o.list = true;
    } else if (a == "--headers") {
      o.headers = true;
    } else if (a == "--retr") {
      const auto n = ParseNumber(value, 1, 2147483647);
      if (!n) return UsageError("--retr takes a message number from 1 up");
      o.retr = static_cast<int>(*n);
    } else if (a == "-o") {
      if (value.empty()) return UsageError("-o takes a file name");
      o.output = value;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--password" || a.rfind("--password=", 0) == 0 || a == "-p") {
      return UsageError(
          "the password is never taken from the command line: set KVMAIL_PASSWORD or type it "
          "when asked");
    } else {
      return UsageError("unknown option '" + a + "'");
    }
  }
  if (o.host.empty()) return UsageError("fetch needs --host");
  if (o.user.empty()) return UsageError("fetch needs --user");
  if (o.list == (o.retr != 0)) return UsageError("fetch takes either --list or --retr N");
  if (o.list && (!o.output.empty() || o.json)) return UsageError("-o and --json go with --retr");
  if (o.headers && !o.list) return UsageError("--headers goes with --list");
  SettleServerOptions(o);
  return 0;
}

// From KVMAIL_PASSWORD, or typed without echo (or read from standard input); nullopt when
// there is none.
std::optional<std::string> ReadPassword(const char* prompt) {
  if (const char* env = std::getenv("KVMAIL_PASSWORD"); env != nullptr && *env != '\0') {
    return std::string(env);
  }
  return ReadSecretLine(prompt);
}

// A bar on stderr, redrawn when the whole percent changes.
class TProgressBar {
 public:
  explicit TProgressBar(bool enabled) : FEnabled(enabled) {}
  ~TProgressBar() { Finish(); }
  void Show(float percent) {
    if (!FEnabled) return;
    const int p = percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
    if (p == FLast) return;
    FLast = p;
    constexpr int kWidth = 40;
    const int filled = p * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), p);
    std::fflush(stderr);
    FDrawn = true;
  }
  void Finish() {
    if (FDrawn) std::fputc('\n', stderr);
    FDrawn = false;
  }

 private:
  bool FEnabled;
  bool FDrawn = false;
  int FLast = -1;
};

// "number<TAB>size<TAB>date<TAB>from<TAB>subject" for one message, from its header (TOP n 0).
std::string HeaderRow(TKvMIMEParser& parser, long number, std::string_view size,
                      const std::string& header) {
  // An unreadable header leaves its columns empty; the row stays.
  const TMailView view = ShowHeaderBytes(parser, header);
  const std::string date = view.DateValid ? DateTimeToStr(view.Date.local) : view.DateRaw;
  return Row({std::to_string(number), size, date, view.From, view.Subject});
}

// The mailbox list with each message's date, sender and subject: one pipelined TOP n 0 per
// message, the rows printed as the headers come.
bool ListHeaders(TKvPop3& pop, unsigned timeoutSeconds) {
  auto idle = [&pop] {
    return pop.State() == ES_OperateOk || pop.State() == ES_Error || pop.State() == ES_TimeOut ||
           !pop.Connected();
  };
  // PIPELINING is known from CAPA; without it the TOP commands go one after another.
  if (pop.Capabilities()) PumpUntil(idle, timeoutSeconds * 1000LL * 2);
  if (!pop.Connected()) return false;
  std::vector<long> numbers;
  std::vector<std::string_view> sizes;
  numbers.reserve(pop.MailList().Count());
  for (std::size_t i = 0; i < pop.MailList().Count(); ++i) {
    const std::string_view line = pop.MailList()[i];
    const auto n = ParseNumber(std::string(TStringList::NameOf(line)), 1, LONG_MAX);
    if (!n) continue;
    numbers.push_back(*n);
    sizes.push_back(TStringList::ValueOf(line));
  }
  TKvMIMEParser parser;
  std::size_t next = 0;
  std::string out;
  pop.OnTop = [&](QObject*, long number, const std::string& header) {
    while (next < numbers.size() && numbers[next] != number) ++next;
    const std::string_view size = next < sizes.size() ? sizes[next] : std::string_view();
    out += HeaderRow(parser, number, size, header);
    if (out.size() >= 64 * 1024) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  };
  if (!pop.TopMany(numbers, 0)) return false;
  // The component ends a batch whose server stops answering by itself.
  PumpUntil([&] { return pop.State() != ES_LISTCMD; }, INT32_MAX);
  std::fwrite(out.data(), 1, out.size(), stdout);
  pop.OnTop = nullptr;
  return pop.Connected() && pop.State() == ES_OperateOk;
}

}  // namespace

std::optional<long> ParseNumber(const std::string& text, long min, long max) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

int RunFetch(const std::vector<std::string>& args, int argc, char** argv) {
  TFetchOptions o;
  if (const int status = ParseArgs(args, o); status != 0) return status;
  // The OAuth methods take the access token where the others take the password.
  const bool token = o.auth == TLoginMethod::OAuthBearer || o.auth == TLoginMethod::XOAuth2;
  std::optional<std::string> password = ReadPassword(token ? "Access token: " : "Password: ");
  if (!password) {
    std::fputs("kvmail-cli: no password: set KVMAIL_PASSWORD, or type it when asked\n", stderr);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::unique_ptr<QTranslator> texts = InstallOwnTranslator();
  // The component refuses these too; refused here, the tool never connects.
  if (!IsOneCommandLine(o.user) || !IsOneCommandLine(*password)) {
    SecureErase(*password);
    std::fprintf(stderr, "kvmail-cli: %s\n", kCredentialsBreakLine.Text().c_str());
    return 2;
  }

  // Every failure is one line: the component reports through OnError, the default error
  // display takes what no handler took, and the tool's own failures go the same way.
  int reports = 0;
  TProgressBar bar(isatty(STDERR_FILENO) != 0);
  auto report = [&reports, &bar](const std::string& text) {
    bar.Finish();  // the line starts on a line of its own
    std::fprintf(stderr, "kvmail-cli: %s\n", ForTerminal(text).c_str());
    ++reports;
  };
  SetDefaultErrorDisplay(report);
  // The display refers to this frame; it goes with it.
  struct TDisplayReset {
    ~TDisplayReset() { SetDefaultErrorDisplay(nullptr); }
  } displayReset;

  TKvPop3 pop;
  ApplyServerOptions(pop, o);
  pop.SetPassword(*password);
  SecureErase(*password);
  // -o names the one file the message goes to; without it the component's own file.
  if (!o.output.empty()) pop.SetRawFilePath(o.output);
  pop.OnError = [&report](QObject*, const std::string& text) { report(text); };
  // A failed operation: reported by its event, or, where the component raises none (a
  // blank host), only in its status text.
  auto failed = [&](int reportsBefore) {
    if (reports == reportsBefore) report(pop.StatusText());
    return 1;
  };

  // QUIT is sent without waiting; its reply closes the connection.
  auto logout = [&pop, &o] {
    pop.Logout();
    PumpUntil([&] { return !pop.Connected(); }, o.timeout * 1000LL);
  };

  if (!pop.Login()) return failed(0);
  if (o.list && reports > 0) return 1;  // the refresh after the login failed
  if (pop.ListRefused()) {
    // The component shows a refused list as an empty mailbox; here it is a failure.
    report(pop.StatusText());
    logout();
    return 1;
  }
  if (o.list && o.headers) {
    const bool listed = ListHeaders(pop, o.timeout);
    if (!listed || reports > 0) return failed(0);
    logout();
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (o.list) {
    for (std::size_t i = 0; i < pop.MailList().Count(); ++i) {
      const std::string line = Row({pop.MailList()[i]});
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    logout();
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  bool complete = false;
  TKvMIMEParser* parsed = nullptr;
  pop.OnProgress = [&](QObject*, float percent) {
    bar.Show(percent);
    if (percent >= 100) complete = true;
  };
  pop.OnDownLoadEmail = [&parsed](QObject*, TKvMIMEParser& parser) { parsed = &parser; };
  const int reportsBefore = reports;
  pop.DownloadMail(o.retr);
  // The component ends a download that stops sending by itself; the limit is only a net.
  PumpUntil([&] { return pop.State() != ES_DownLoadEmail; }, INT32_MAX);
  bar.Finish();
  if (!complete) return failed(reportsBefore);

  int status = 0;
  // The raw file is written before the message is parsed, so it is there even when the
  // message cannot be parsed.
  if (parsed == nullptr) return failed(reportsBefore);
  if (reports > reportsBefore) status = 1;  // e.g. the raw file could not be written
  // Logout drops the component's copy of the raw bytes (kept when the file failed), so that
  // printing does not hold the message twice; the parsed message stays with the component
  // until it is destroyed.
  logout();
  TPrintOptions print;
  print.json = o.json;
  if (PrintMessage(*parsed, print) != 0) status = 1;
  return status;
}

}  // namespace kv::cli
