// The retriever operations of TKvPop3 (CAPA, UIDL, TOP, DELE, RSET, batch download) against
// the scripted server: every chunk size with and without pipelining, a refusal in the middle
// of a batch, replies past the limits, and what cannot start.
#include <QFile>
#include <utility>

#include "Pop3Fixture.h"

namespace kv::test {
namespace {

// Sizes matter here: this text is 24 bytes (14 for the subject line, 2 for the blank line, 8 for
// the body), and the limit case for message 2 counts on it.
const std::string kTwo = "Subject: two\r\n\r\nsecond\r\n";
// The body lines start with dots, so they collide with the POP3 end marker unless they are stuffed
// on the wire and restored by the client. The tests compare against this unstuffed form.
const std::string kThree = "Subject: three\r\nX-Dots: yes\r\n\r\n..\r\n.x\r\n";

// Builds the LIST reply from the unstuffed sizes, numbering from 1: messages[0] is mail 1. These
// sizes also bound what a later TOP or RETR may send, so they must match the messages.
std::string ListOf(const std::vector<std::string>& messages) {
  std::string list = "+OK\r\n";
  for (std::size_t i = 0; i < messages.size(); ++i)
    list += std::to_string(i + 1) + " " + std::to_string(messages[i].size()) + "\r\n";
  return list + ".\r\n";
}

// The header and the first `lines` lines of the body, as TOP returns them.
std::string TopOf(const std::string& message, int lines) {
  // The message must contain a blank line, and the + 4 steps past it. For kTwo the header ends at
  // offset 16.
  std::size_t end = message.find("\r\n\r\n") + 4;
  // Each turn moves past one CRLF, so the body has to end with one. Asking for more lines than
  // there are gives the whole message: for kTwo and 2 lines, the first turn goes from 16 to 24,
  // which is the size, and the loop stops.
  for (int i = 0; i < lines && end < message.size(); ++i) end = message.find("\r\n", end) + 2;
  return message.substr(0, end);
}

// Fixture with three listed messages and canned replies for each operation. A test may overwrite a
// reply after SetUp, but it must do so before the command that uses it is sent.
class Retriever : public Pop3Test {
 protected:
  void SetUp() override {
    Pop3Test::SetUp();
    messages = {kMessage, kTwo, kThree};
    server->Replies["LIST"] = ListOf(messages);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      // The replies go through Stuffed, while the tests expect the plain message back, so a dot
      // line that is not restored shows up as a mismatch.
      server->Replies["RETR " + n] = "+OK\r\n" + Stuffed(messages[i]);
      server->Replies["TOP " + n + " 2"] = "+OK\r\n" + Stuffed(TopOf(messages[i], 2));
    }
    // Three lines are malformed: one has no id, one has a control byte in the id, one has no
    // number. The bad line for mail 3 comes before the good one, so skipping it must not use up
    // the number.
    server->Replies["UIDL"] =
        "+OK\r\n1 uid-one\r\n2 uid-two\r\nbogus\r\n3 bad\x01uid\r\nx y\r\n3 uid-three\r\n.\r\n";
    // The mixed case and the SASL line with arguments are deliberate input: names are expected in
    // upper case and a capability's arguments stay with it as one entry.
    server->Replies["CAPA"] = "+OK\r\nuidl\r\nTOP\r\nSASL PLAIN SCRAM-SHA-256\r\nUSER\r\n.\r\n";
    server->Replies["DELE 1"] = "+OK deleted\r\n";
    server->Replies["DELE 2"] = "+OK deleted\r\n";
    server->Replies["RSET"] = "+OK\r\n";
    pop->OnTop = [this](QObject*, long n, const std::string& bytes) {
      tops.emplace_back(n, bytes);
    };
    pop->OnRetrieved = [this](QObject*, long n, const std::string& bytes) {
      retrieved.emplace_back(n, bytes);
    };
    pop->OnDownLoadEmail = [this](QObject*, TKvMIMEParser& parser) {
      ev.parsedSubjects.push_back(parser.Header().GetSubject());
    };
    // A file left by another test would spoil the later check that a batch download writes none.
    QFile::remove("test.mht");
  }

  // Call this before LoginWithCapabilities, which is where the CAPA reply is fetched; changing the
  // table afterwards has no effect on that login.
  void Pipelining() { server->Replies["CAPA"] = "+OK\r\nUIDL\r\nPIPELINING\r\nTOP\r\n.\r\n"; }
  // Logs in and then asks for CAPA, so the client knows whether it may pipeline before a test
  // starts its batch.
  void LoginWithCapabilities() {
    ASSERT_TRUE(pop->Login()) << pop->StatusText();
    ASSERT_TRUE(pop->Capabilities()) << pop->StatusText();
    ASSERT_TRUE(WaitDone());
    ASSERT_EQ(pop->State(), ES_OperateOk);
  }
  // Until no retriever operation is running.
  bool WaitDone(int ms = 5000) {
    // Errors and timeouts also end the wait, because they are not among the three running states.
    // A true result therefore means finished, not succeeded, and tests check State() or the errors
    // as well.
    return PumpUntil(
        [this] {
          const TEmailState s = pop->State();
          return s != ES_LISTCMD && s != ES_STATCMD && s != ES_DownLoadEmail;
        },
        ms);
  }
  std::vector<std::string> CommandsAfterLogin() const {
    // Needs a completed login: with fewer than four recorded commands the range would start past
    // its end.
    return {server->Commands.begin() + 4, server->Commands.end()};  // USER PASS NOOP LIST
  }

  std::vector<std::string> messages;
  std::vector<std::pair<long, std::string>> tops;
  std::vector<std::pair<long, std::string>> retrieved;
};

class RetrieverChunked : public Retriever,
                         public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {};

// Runs the same session at each chunk size, serial and pipelined. The results must be equal in
// both modes; what differs is how many commands the server has seen when the first reply is
// handled.
TEST_P(RetrieverChunked, CapaUidlTopAndBatchDownload) {
  const auto [chunk, pipelining] = GetParam();
  server->ChunkSize = chunk;
  // Applies to sizes 1, 2, 3 and 7, spacing out the small pieces.
  if (chunk > 0 && chunk < 8) server->ChunkDelayMs = 1;
  if (pipelining) Pipelining();
  LoginWithCapabilities();
  EXPECT_TRUE(pop->HasCapability("UIDL"));  // sent in lower case
  EXPECT_TRUE(pop->HasCapability("top"));
  EXPECT_EQ(pop->HasCapability("PIPELINING"), pipelining);
  EXPECT_FALSE(pop->HasCapability("STLS"));
  // The pipelining reply lists other capabilities, so this exact list holds for the serial run.
  if (!pipelining) {
    EXPECT_EQ(pop->CapabilityList(),
              (std::vector<std::string>{"UIDL", "TOP", "SASL PLAIN SCRAM-SHA-256", "USER"}));
  }

  ASSERT_TRUE(pop->Uidl());
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(pop->UidList().size(), 3u);  // the malformed lines are skipped
  EXPECT_EQ(pop->UidList()[0].Uid, "uid-one");
  EXPECT_EQ(pop->UidList()[2].Number, 3);
  EXPECT_EQ(pop->UidList()[2].Uid, "uid-three");

  // Pipelined, every command is out before the first reply is handled.
  bool allSentAtFirst = false;
  pop->OnTop = [&](QObject*, long n, const std::string& bytes) {
    // Sampled at the first callback alone: by the last one, TOP 3 2 has been sent in serial mode
    // too.
    if (tops.empty()) allSentAtFirst = server->Received("TOP 3 2");
    tops.emplace_back(n, bytes);
  };
  ASSERT_TRUE(pop->TopMany({1, 2, 3}, 2));
  EXPECT_EQ(pop->State(), ES_LISTCMD);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(pop->State(), ES_OperateOk);
  EXPECT_EQ(allSentAtFirst, pipelining);
  EXPECT_EQ(tops, (std::vector<std::pair<long, std::string>>{
                      {1, TopOf(kMessage, 2)}, {2, TopOf(kTwo, 2)}, {3, TopOf(kThree, 2)}}));

  // The flag is reused, and the first retrieved message overwrites the value left by the TOP
  // batch.
  pop->OnRetrieved = [&](QObject*, long n, const std::string& bytes) {
    if (retrieved.empty()) allSentAtFirst = server->Received("RETR 3");
    retrieved.emplace_back(n, bytes);
  };
  ASSERT_TRUE(pop->DownloadMany({1, 2, 3}));
  EXPECT_EQ(pop->State(), ES_DownLoadEmail);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(pop->State(), ES_OperateOk);
  EXPECT_EQ(allSentAtFirst, pipelining);
  EXPECT_EQ(retrieved,
            (std::vector<std::pair<long, std::string>>{{1, kMessage}, {2, kTwo}, {3, kThree}}));
  EXPECT_EQ(ev.begins, 3);
  // Progress reaches exactly 100 once per message, not once for the whole batch.
  EXPECT_EQ(std::count(ev.progress.begin(), ev.progress.end(), 100.0f), 3);
  EXPECT_EQ(ev.parsedSubjects, (std::vector<std::string>{"dots", "two", "three"}));
  EXPECT_TRUE(ev.errors.empty()) << ev.errors[0];
  EXPECT_FALSE(QFile::exists("test.mht"));

  pop->Logout();
  // Waiting for the disconnect gives QUIT time to reach the server before the commands are
  // compared.
  ASSERT_TRUE(PumpUntil([&] { return !pop->Connected(); }));
  // No NOOP or LIST around the batch.
  EXPECT_EQ(CommandsAfterLogin(),
            (std::vector<std::string>{"CAPA", "UIDL", "TOP 1 2", "TOP 2 2", "TOP 3 2", "RETR 1",
                                      "RETR 2", "RETR 3", "QUIT"}));
}

// Twelve runs. Small sizes can cut a CRLF or the final dot line in two, and 0 sends replies
// unsplit. The names, such as size7_pipelined or whole_serial, must be unique and hold no
// characters outside letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Chunks, RetrieverChunked,
                         ::testing::Combine(::testing::Values(1, 2, 3, 7, 64, 0),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           const std::size_t chunk = std::get<0>(info.param);
                           return (chunk == 0 ? std::string("whole")
                                              : "size" + std::to_string(chunk)) +
                                  (std::get<1>(info.param) ? "_pipelined" : "_serial");
                         });

// A refused RETR stops the batch: what was already asked for still arrives, nothing more is
// sent, one report, and the connection stays usable.
class RetrieverRefusal : public Retriever, public ::testing::WithParamInterface<bool> {};

// In serial mode RETR 3 has not been sent when the refusal arrives, so just mail 1 is delivered.
// Pipelined, it is already out and its reply has to be read, which gives mails 1 and 3.
TEST_P(RetrieverRefusal, MidBatchErrStopsAndReportsOnce) {
  const bool pipelining = GetParam();
  if (pipelining) Pipelining();
  server->Replies["RETR 2"] = "-ERR no such message\r\n";
  LoginWithCapabilities();
  ASSERT_TRUE(pop->DownloadMany({1, 2, 3}));
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"-ERR no such message"}));
  // The state seen with the error event is ES_Error, yet the component ends in ES_OperateOk, since
  // a refusal does not break the connection.
  EXPECT_EQ(ev.errorStates, (std::vector<TEmailState>{ES_Error}));
  std::vector<long> got;
  for (const auto& r : retrieved) got.push_back(r.first);
  EXPECT_EQ(got, pipelining ? (std::vector<long>{1, 3}) : (std::vector<long>{1}));
  EXPECT_EQ(server->Received("RETR 3"), pipelining);
  EXPECT_EQ(pop->State(), ES_OperateOk);
  ASSERT_TRUE(pop->Connected());
  // A further command proves that no bytes of the batch are left over to be taken for its reply.
  ASSERT_TRUE(pop->Uidl());
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(pop->UidList().size(), 3u);
  EXPECT_EQ(ev.errors.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, RetrieverRefusal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "pipelined" : "serial"; });

// A reply past its bound ends the operation and the connection, with one report.
struct TLimitCase {
  const char* name;
  // Key into the server's reply table, so it must match the command line that start sends.
  std::string command;
  TReply reply;
  std::function<bool(TKvPop3&)> start;
  std::string error;
  // Number of messages delivered by OnRetrieved before the bound is hit.
  std::size_t retrievedBefore;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of TLimitCase.
// Failures then print the case name instead of raw bytes.
void PrintTo(const TLimitCase& c, std::ostream* os) {
  *os << c.name;
}

class RetrieverLimits : public Retriever, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(RetrieverLimits, ReplyPastItsBoundClosesTheConnection) {
  const TLimitCase& c = GetParam();
  Pipelining();
  LoginWithCapabilities();
  // Set after the login, because LoginWithCapabilities sends a CAPA of its own that must succeed
  // before the oversized reply takes its place.
  server->Replies[c.command] = c.reply;
  ASSERT_TRUE(c.start(*pop)) << pop->StatusText();
  ASSERT_TRUE(WaitDone(10000));
  EXPECT_EQ(ev.errors, (std::vector<std::string>{c.error}));
  EXPECT_EQ(pop->State(), ES_Error);
  EXPECT_FALSE(pop->Connected());
  EXPECT_EQ(retrieved.size(), c.retrievedBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetrieverLimits,
    ::testing::Values(
        TLimitCase{"CapaTooLarge", "CAPA",
                   TReply{Send("+OK\r\n"), Repeat("X-LONG-CAPABILITY\r\n", 70 * 1024)},
                   [](TKvPop3& p) { return p.Capabilities(); }, "服务器的能力列表过大，连接已关闭",
                   0},
        TLimitCase{"UidlLineTooLong", "UIDL",
                   TReply{Send("+OK\r\n1 "), Repeat("u", Pop3Limits::MaxMultiLineLine + 10)},
                   [](TKvPop3& p) { return p.Uidl(); }, "服务器的应答行过长，连接已关闭", 0},
        // Message 2 is listed at 24 bytes: twice that and the slack is all it may send.
        TLimitCase{"RetrPastListedSize", "RETR 2",
                   TReply{Send("+OK\r\n"), Repeat("line\r\n", 2 * Pop3Limits::DownloadSlack)},
                   [](TKvPop3& p) {
                     return p.DownloadMany({1, 2, 3});
                   },
                   "邮件数据超出所列大小过多，连接已关闭", 1},
        TLimitCase{"TopPastListedSize", "TOP 2 2",
                   TReply{Send("+OK\r\n"), Repeat("line\r\n", 2 * Pop3Limits::DownloadSlack)},
                   [](TKvPop3& p) {
                     return p.TopMany({1, 2}, 2);
                   },
                   "邮件数据超出所列大小过多，连接已关闭", 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(Retriever, DeleteAndReset) {
  Pipelining();
  server->Replies["DELE 9"] = "-ERR no such message\r\n";
  LoginWithCapabilities();
  ASSERT_TRUE(pop->DeleteMany({1, 2}));
  EXPECT_EQ(pop->State(), ES_STATCMD);
  ASSERT_TRUE(WaitDone());
  ASSERT_TRUE(pop->Reset());
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(ev.errors.empty());
  // Mail 9 is not in the list, yet the command is sent and the server's refusal is what gets
  // reported. Downloads differ: they are refused locally for an unlisted number.
  ASSERT_TRUE(pop->Delete(9));
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"-ERR no such message"}));
  EXPECT_EQ(pop->State(), ES_OperateOk);
  EXPECT_EQ(CommandsAfterLogin(),
            (std::vector<std::string>{"CAPA", "DELE 1", "DELE 2", "RSET", "DELE 9"}));
}

// What cannot start returns false with the reason and sends nothing.
TEST_F(Retriever, RefusedStartsAndEmptyBatches) {
  EXPECT_FALSE(pop->Uidl());
  EXPECT_EQ(pop->StatusText(), "尚未登录");
  EXPECT_FALSE(pop->DownloadMany({1}));
  EXPECT_FALSE(pop->Capabilities());

  // LoginWithCapabilities still expects ES_OperateOk here, so a refused CAPA has to count as a
  // finished operation.
  server->Replies["CAPA"] = "-ERR not here\r\n";  // no capabilities, no failure
  LoginWithCapabilities();
  EXPECT_TRUE(pop->CapabilityList().empty());
  EXPECT_TRUE(ev.errors.empty());
  // Baseline for the count at the end: of everything tried from here on, one TOP may reach the
  // server.
  const std::size_t sent = server->Commands.size();
  // Message numbers start at 1 and a line count cannot be negative; 0 lines is valid and is used
  // further down.
  EXPECT_FALSE(pop->Top(0, 0));
  EXPECT_FALSE(pop->Top(1, -1));
  // One unlisted number refuses the whole batch, so RETR 1 is not sent either.
  EXPECT_FALSE(pop->DownloadMany({1, 4}));  // 4 is not listed: its size bounds nothing
  EXPECT_EQ(pop->StatusText(), "邮件列表中没有该邮件");
  EXPECT_FALSE(pop->Delete(-3));
  // An empty batch succeeds at once without entering a running state.
  EXPECT_TRUE(pop->DownloadMany({}));
  EXPECT_EQ(pop->State(), ES_OperateOk);

  // The pause keeps TOP running long enough for the next call to find the component busy.
  server->Replies["TOP 1 0"] = TReply{Pause(200), Send("+OK\r\nSubject: x\r\n\r\n.\r\n")};
  ASSERT_TRUE(pop->Top(1, 0));
  EXPECT_FALSE(pop->Uidl());  // busy
  EXPECT_EQ(pop->StatusText(), "正在使用中.....");
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(tops.size(), 1u);
  Settle();
  EXPECT_EQ(server->Commands.size(), sent + 1);
  EXPECT_TRUE(ev.errors.empty());
}

// A message listed above the 2 GiB ceiling is never asked for, by a single download or a
// batch; the connection stays usable.
TEST_F(Retriever, ListedAboveTheCeilingIsNotAskedFor) {
  server->Replies["LIST"] =
      "+OK\r\n1 " + std::to_string(kMessage.size()) + "\r\n2 3000000000\r\n.\r\n";
  const std::string refusal = "邮件 2（3000000000 字节）超过 2 GiB 的下载上限，已跳过";
  LoginWithCapabilities();
  pop->DownloadMail(2);
  Settle();
  EXPECT_EQ(ev.errors, std::vector<std::string>{refusal});
  EXPECT_EQ(ev.begins, 0);
  EXPECT_EQ(pop->State(), ES_OperateOk);
  EXPECT_FALSE(pop->DownloadMany({1, 2}));
  EXPECT_EQ(pop->StatusText(), refusal);
  EXPECT_FALSE(server->Received("RETR 2"));
  EXPECT_FALSE(server->Received("RETR 1"));
  ASSERT_TRUE(pop->DownloadMany({1}));
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(retrieved, (std::vector<std::pair<long, std::string>>{{1, kMessage}}));
  EXPECT_EQ(ev.errors.size(), 1u);
}

TEST_F(Retriever, SilentServerTimesOut) {
  pop->SetTimeOutInterValue(1);
  // A reply without steps sends nothing. CAPA still answers, so the login passes and the timeout
  // falls on UIDL.
  server->Replies["UIDL"] = TReply{};
  LoginWithCapabilities();
  ASSERT_TRUE(pop->Uidl());
  ASSERT_TRUE(WaitDone(4000));
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"连接超时"}));
  EXPECT_EQ(pop->State(), ES_TimeOut);
  EXPECT_FALSE(pop->Connected());
}

// More commands than fit in the window: some wait for replies, all are answered in order.
TEST_F(Retriever, PipelinedWindowIsBounded) {
  constexpr long kCount = 10000;
  Pipelining();
  server->Replies["LIST"] = TReply{Send("+OK\r\n"), ListLines(kCount, 40), Send(".\r\n")};
  server->OnCommand = [this](const std::string& command, int) -> TReply {
    // Cuts the number out of the command: "TOP 10000 0" has 11 characters, so 5 are taken from
    // offset 4. This relies on a one-digit line count.
    if (command.rfind("TOP ", 0) == 0)
      return "+OK\r\nSubject: " + command.substr(4, command.size() - 6) + "\r\n\r\n.\r\n";
    return server->FromTable(command);
  };
  LoginWithCapabilities();
  std::size_t sentAtFirst = 0;
  std::vector<long> numbers;
  for (long n = 1; n <= kCount; ++n) numbers.push_back(n);
  pop->OnTop = [&](QObject*, long n, const std::string& bytes) {
    // Counts what the server had received when the first reply was handled, before later replies
    // made room for more commands.
    if (tops.empty()) sentAtFirst = server->Commands.size();
    tops.emplace_back(n, bytes);
  };
  ASSERT_TRUE(pop->TopMany(numbers, 0));
  ASSERT_TRUE(WaitDone(20000));
  EXPECT_TRUE(ev.errors.empty());
  ASSERT_EQ(tops.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(tops.back(), (std::pair<long, std::string>{kCount, "Subject: 10000\r\n\r\n"}));
  for (long n = 0; n < kCount; ++n) ASSERT_EQ(tops[static_cast<std::size_t>(n)].first, n + 1);
  // "TOP n 0\r\n" takes at least 9 bytes: no more than 64 KiB of them were out at once.
  const std::size_t tops0 = sentAtFirst - 5;  // USER PASS NOOP LIST CAPA
  EXPECT_GT(tops0, 1u);
  // The bound is 65536 / 9 = 7281, below the 10000 asked for, so a client that sent the whole
  // batch at once would fail here.
  EXPECT_LE(tops0, 64u * 1024 / 9);
}

// Large messages: no more are asked for than a few MiB of listed bytes, so replies the
// caller has not taken cannot pile up in the socket's buffer however long the batch.
TEST_F(Retriever, PipelinedDownloadIsBoundedByListedBytes) {
  constexpr long kCount = 40;
  Pipelining();
  // The list claims 1,000,000 bytes per mail while the replies are tiny, so the limit has to come
  // from the listed sizes and not from bytes received.
  server->Replies["LIST"] = TReply{Send("+OK\r\n"), ListLines(kCount, 1000000), Send(".\r\n")};
  server->OnCommand = [this](const std::string& command, int) -> TReply {
    if (command.rfind("RETR ", 0) == 0)
      return "+OK\r\nSubject: " + command.substr(5) + "\r\n\r\n.\r\n";
    return server->FromTable(command);
  };
  LoginWithCapabilities();
  std::size_t sentAtFirst = 0;
  pop->OnRetrieved = [&](QObject*, long n, const std::string& bytes) {
    if (retrieved.empty()) sentAtFirst = server->Commands.size();
    retrieved.emplace_back(n, bytes);
  };
  std::vector<long> numbers;
  for (long n = 1; n <= kCount; ++n) numbers.push_back(n);
  ASSERT_TRUE(pop->DownloadMany(numbers));
  ASSERT_TRUE(WaitDone(20000));
  EXPECT_TRUE(ev.errors.empty());
  ASSERT_EQ(retrieved.size(), static_cast<std::size_t>(kCount));
  const std::size_t retrs = sentAtFirst - 5;  // USER PASS NOOP LIST CAPA
  EXPECT_GT(retrs, 1u);                       // still pipelined
  // Four messages make 4,000,000 bytes, under the 4,194,304 of 4 MiB; a fifth goes past it.
  EXPECT_LE(retrs, 5u);  // 4 MiB of 1 MB messages, and the one that always goes
}

}  // namespace
}  // namespace kv::test
