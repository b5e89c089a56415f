#include "KvEmailComponent.h"

#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <iterator>
#include <system_error>

#include "KvDebugNames.h"
#include "KvEmailCommon.h"
#include "KvMIMEParser.h"
#include "KvPop3Text.h"
#include "KvReplyCodes.h"
#include "KvSecure.h"
#include "KvTerminalText.h"

namespace kv {

namespace {

constexpr const char* kStateNames[] = {
    "Es_None",          "ES_Con",   "ES_CheckUser", "ES_CheckPwd", "ES_STATCMD", "ES_LISTCMD",
    "ES_DownLoadEmail", "ES_Hello", "ES_OperateOk", "ES_QUIT",     "ES_TimeOut", "ES_Error",
};
static_assert(std::size(kStateNames) == ES_StateCount, "one name per state");

// Texts of the component's own.
constexpr TKvPop3Text kInUse = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "正在使用中.....")};
constexpr TKvPop3Text kNoHost = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "未指定有效的Pop3服务器")};
constexpr TKvPop3Text kConnectTimeOut = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "连接超时")};
constexpr TKvPop3Text kWaitTimeOut = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "等待超时")};
constexpr TKvPop3Text kCheckAccount = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "验证账户信息")};
constexpr TKvPop3Text kCheckUser = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "验证用户的有效性")};
constexpr TKvPop3Text kCheckPassword = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "验证用户密码")};
constexpr TKvPop3Text kUnrequested =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器发送了未请求的数据，连接已关闭")};
constexpr TKvPop3Text kServerClosed = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器关闭了连接")};
constexpr TKvPop3Text kClosedInDownload =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "下载邮件时服务器关闭了连接")};
constexpr TKvPop3Text kConnectFailed = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "连接失败: ")};
constexpr TKvPop3Text kStlsRefused =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器不支持STLS: ")};
constexpr TKvPop3Text kStlsExtraBytes =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "STLS应答之后收到了多余的数据，连接已关闭")};
constexpr TKvPop3Text kNotListed =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "邮件列表中没有该邮件")};
constexpr TKvPop3Text kBadSize =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "邮件列表中该邮件的大小无效")};
constexpr TKvPop3Text kCommandBreakLine =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "命令中含有换行符或空字符，未发送")};
constexpr TKvPop3Text kBadGreeting =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器的问候无效: ")};
// What of a bad greeting an error text quotes.
constexpr std::size_t kQuotedGreeting = 200;
constexpr TKvPop3Text kPlaintextRefused = TKvPop3Text{
    QT_TRANSLATE_NOOP("TKvPop3", "连接未加密，该登录方式会以明文发送密码或令牌，已拒绝登录")};
constexpr TKvPop3Text kNoApopStamp =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器的问候中没有APOP时间戳")};
constexpr TKvPop3Text kMechanismNotOffered =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器不支持该登录方式: ")};
constexpr TKvPop3Text kAuthProtocol =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器的认证质询不符合协议")};
constexpr TKvPop3Text kTooManyChallenges =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器的认证质询过多，连接已关闭")};
constexpr TKvPop3Text kLoginNotVerified =
    TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "服务器在认证完成之前就接受了登录")};
// A SASL exchange takes a few rounds; a server that keeps asking is stalling the login.
constexpr int kMaxSaslRounds = 8;
constexpr TKvPop3Text kCancelled = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "已取消")};
constexpr std::size_t kReadChunk = 64 * 1024;

bool Positive(std::string_view reply) {
  return reply.substr(0, 3) == "+OK";
}

// The reply from its fifth character: "+OK" and the character after it dropped.
std::string FromFifth(std::string_view reply) {
  return reply.size() > 4 ? std::string(reply.substr(4)) : std::string();
}

bool TraceWanted() {
  return DebugNameWanted("pop3");
}

// The first bytes of a server's line, cut at a character boundary, for an error text.
std::string Quoted(std::string_view line) {
  if (line.size() <= kQuotedGreeting) return ForTerminal(line);
  std::size_t keep = kQuotedGreeting;
  while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
  return ForTerminal(line.substr(0, keep)) + "…";
}

// A command as the trace shows it: the password, the APOP digest and AUTH data masked.
std::string TracedCommand(std::string_view command) {
  const std::size_t blank = command.find(' ');
  const std::string_view verb = command.substr(0, blank);
  if (blank == std::string_view::npos) return std::string(command);
  if (SameText(verb, "PASS")) return "PASS ****";
  if (SameText(verb, "APOP") || SameText(verb, "AUTH")) {
    // The user name (APOP) or the mechanism (AUTH) stays; what follows it is secret.
    const std::size_t second = command.find(' ', blank + 1);
    if (second == std::string_view::npos) return std::string(command);
    return std::string(command.substr(0, second)) + " ****";
  }
  return std::string(command);
}

}  // namespace

const char* EmailStateName(TEmailState state) {
  return state < ES_StateCount ? kStateNames[state] : "?";
}

TKvPop3::TKvPop3(QObject* owner)
    : QObject(owner),
      FParser(std::make_unique<TKvMIMEParser>()),
      FReadBuffer(std::make_unique<char[]>(kReadChunk)),
      FTrace(TraceWanted()) {
  FSocket = new TClientSocket(this);
  FSocket->SetPort(110);
  FSocket->OnRead = [this] {
    if (FSocket->ClientType() == ctNonBlocking) SocketRead();
  };
  FSocket->OnDisconnect = [this] { SocketDisconnected(); };
  FSocket->OnSocketError = [this](const std::string& text) { SocketError(text); };
  FSocket->OnEncrypted = [this] {
    if (Awaiting(TCommandKind::TlsHandshake)) FPending.pop_front();
  };
  FDownloadTimer = new QTimer(this);
  FDownloadTimer->setSingleShot(true);
  connect(FDownloadTimer, &QTimer::timeout, this,
          [this] { Guarded([this] { DownloadTimedOut(); }); });
}

TKvPop3::~TKvPop3() {
  FDestroying = true;
  Guarded([this] { Logout(); });
  // QUIT must leave before the socket goes; nothing may call back into a half-destroyed object.
  FSocket->OnRead = nullptr;
  FSocket->OnDisconnect = nullptr;
  FSocket->OnSocketError = nullptr;
  FSocket->OnEncrypted = nullptr;
  FSocket->Close();
}

// ---- Properties -------------------------------------------------------------------------

TClientType TKvPop3::SocketType() const {
  return FSocket->ClientType();
}

void TKvPop3::SetSocketType(TClientType type) {
  if (!FSocket->Active()) FSocket->SetClientType(type);
}

void TKvPop3::SetTimeOutInterValue(unsigned seconds) {
  // Saturates rather than wrapping to a short time-out.
  const std::uint64_t ms = static_cast<std::uint64_t>(seconds) * 1000;
  FTimeOut = ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
}

std::string TKvPop3::Pop3Host() const {
  return FSocket->Host();
}
void TKvPop3::SetPop3Host(std::string host) {
  if (!FSocket->Active()) FSocket->SetHost(std::move(host));
}
int TKvPop3::Pop3Port() const {
  return FSocket->Port();
}
void TKvPop3::SetPop3Port(int port) {
  if (!FSocket->Active()) FSocket->SetPort(port);
}
TTlsMode TKvPop3::TlsMode() const {
  return FSocket->TlsMode();
}
void TKvPop3::SetTlsMode(TTlsMode mode) {
  if (!FSocket->Active()) FSocket->SetTlsMode(mode);
}
std::string TKvPop3::TlsCaFile() const {
  return FSocket->CaFile();
}
void TKvPop3::SetTlsCaFile(std::string path) {
  if (!FSocket->Active()) FSocket->SetCaFile(std::move(path));
}

bool TKvPop3::Connected() const {
  return FSocket->Active();
}
int TKvPop3::MailCount() const {
  return static_cast<int>(FMailList.Count());
}

// ---- State and helpers ------------------------------------------------------------------

// The only place the state changes.
void TKvPop3::SetState(TEmailState state) {
  if (state == FState) return;
  const TEmailState from = FState;
  FState = state;
  if (FTrace) Trace(std::string("state ") + EmailStateName(from) + " -> " + EmailStateName(state));
  if (OnStateChanged && !FDestroying) Guarded([&] { OnStateChanged(this, state); });
}

void TKvPop3::Trace(std::string_view line) const {
  std::fprintf(stderr, "kvmail pop3: %s\n", ForTerminal(line).c_str());
}

bool TKvPop3::Awaiting(TCommandKind kind) const {
  return !FPending.empty() && FPending.front().Kind == kind;
}

template <class Fn>
bool TKvPop3::Guarded(Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    ShowDefaultError(e.what());
  } catch (...) {
    ShowDefaultError(TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "未知错误")});
  }
  return false;
}

// The one report of a failure: OnError, or the default error display when no handler
// takes it.
void TKvPop3::RaiseError() {
  // The user who cancelled knows why the operation ended.
  if (FDestroying || FCancelled) return;
  const std::string text = FStatusText;  // a handler may change the component
  if (OnError)
    Guarded([&] { OnError(this, text); });
  else
    ShowDefaultError(text);
}

void TKvPop3::SendCommand(const std::string& Text) {
  Send({{Text}});
}

bool TKvPop3::Send(const std::vector<TOutgoing>& commands) {
  std::size_t size = 0;
  for (const TOutgoing& c : commands) {
    if (!IsOneCommandLine(c.Text)) {
      // Sent, the part after the line end would be a command of its own.
      FStatusText = kCommandBreakLine;
      RaiseError();
      return false;
    }
    size += c.Text.size() + 2;
  }
  // Reserved whole, so the lines (a password among them) leave no copy behind as it grows.
  std::string out;
  out.reserve(size);
  bool awaited = false;
  for (const TOutgoing& c : commands) {
    if (FTrace) Trace("> " + (c.Shown.empty() ? TracedCommand(c.Text) : std::string(c.Shown)));
    if (c.Reply) {
      FPending.push_back(*c.Reply);
      awaited = true;
    }
    out.append(c.Text).append("\r\n");
  }
  FSocket->SendBuf(out);
  // The lines may hold the password; the socket has its own copy now.
  SecureErase(out);
  // A reply that came early is already here: frame it without waiting for more bytes.
  if (awaited && !FFramer.Pending().empty()) {
    QMetaObject::invokeMethod(
        this, [this] { Guarded([this] { SocketRead(); }); }, Qt::QueuedConnection);
  }
  return true;
}

// A command whose reply is awaited, after those already in flight.
void TKvPop3::SendRequest(TPendingReply reply, std::string_view text) {
  Send({{text, reply}});
}

void TKvPop3::CloseConnection() {
  FSocket->Close();
  FLoggedIn = false;
  FPending.clear();
  FDownloadTimer->stop();
  FFramer.Reset();
  FRawFile.Discard();  // a download cut off leaves the last saved file as it was
}

// Closed before the state changes, so that a handler of OnStateChanged sees the connection
// as it is.
void TKvPop3::FailConnection(const std::string& text, bool raiseError) {
  FStatusText = text;
  CloseConnection();
  SetState(ES_Error);
  if (raiseError) RaiseError();
}

// States whose failure no waiting operation reports, so the reply handling raises OnError.
bool TKvPop3::ReportsOwnErrors() const {
  switch (FState) {
    case ES_Con:
    case ES_CheckUser:
    case ES_CheckPwd:
      return false;  // only Login is in these states, and it reports
    default:
      break;
  }
  if (FWaitDepth == 0) return true;
  switch (FState) {
    case ES_STATCMD:
    case ES_LISTCMD:
    case ES_DownLoadEmail:
    case ES_OperateOk:
      return true;
    default:
      return false;
  }
}

template <class Pred>
bool TKvPop3::Wait(Pred waiting, const std::string& timeOutText) {
  const std::uint32_t start = GetTickCount();
  bool timedOut = false;
  ++FWaitDepth;
  while (waiting()) {
    if (static_cast<std::uint32_t>(GetTickCount() - start) > FTimeOut) {
      timedOut = true;
      break;
    }
    Sleep(1);
    ProcessMessages();
    // A read notification nested inside an event handler is held back by the socket; the
    // bytes are waiting all the same.
    const bool kept = !FPending.empty() && !FFramer.Pending().empty();
    if ((kept || FSocket->ReceiveLength() > 0) && SocketType() == ctNonBlocking) SocketRead();
  }
  --FWaitDepth;
  if (!timedOut) return true;
  FStatusText = timeOutText;
  CloseConnection();
  SetState(ES_TimeOut);
  RaiseError();
  return false;
}

// ---- Operations -------------------------------------------------------------------------

bool TKvPop3::Login() {
  FCancelled = false;
  if (FSocket->Busy()) {
    FStatusText = kInUse;
    return false;
  }
  const std::string host(Trim(FSocket->Host()));
  if (host.empty()) {
    FStatusText = kNoHost;
    return false;
  }
  if (!IsOneCommandLine(FUserName) || !IsOneCommandLine(FPassword)) {
    // Refused before connecting: nothing of it reaches any server.
    FStatusText = kCredentialsBreakLine;
    RaiseError();
    return false;
  }
  SetState(ES_Con);
  FLoggedIn = false;
  if (SocketType() == ctBlocking) return false;
  // STLS is required before any credentials, so any TLS mode means an encrypted login.
  if (!PlaintextAllowed(FLoginMethod, TlsMode() != TTlsMode::None, IsLoopbackHost(host),
                        FAllowPlaintext)) {
    FStatusText = kPlaintextRefused;
    SetState(ES_Error);
    RaiseError();
    return false;
  }

  FFramer.Reset();
  FPending.clear();
  FApopStamp.clear();  // a stamp belongs to the greeting of this connection
  FCapabilities.clear();
  FUidList.clear();
  FBadGreeting.clear();
  FSocket->SetHost(host);
  FPending.push_back({TCommandKind::Greeting});
  FSocket->Open();
  if (!Wait([this] { return FState == ES_Con; }, kConnectTimeOut)) return false;
  if (!FSocket->Active()) {
    // Refused, not found, closed, a TLS failure or a limit: the reason is in FStatusText.
    RaiseError();
    return false;
  }

  if (FState != ES_CheckUser) {
    // No "+OK" greeting: whatever answered is no POP3 server to give the credentials to.
    // A refusal with a known response code keeps its sentence inside the quote.
    FStatusText = kBadGreeting + ReadableReply(Quoted(FBadGreeting));
    LoginFailed();
    return false;
  }
  if (TlsMode() == TTlsMode::StartTls) {
    // Credentials go out encrypted or not at all.
    if (!StartTlsOnLogin()) {
      if (FState != ES_TimeOut) LoginFailed();  // a time-out has been reported
      return false;
    }
  }

  const std::string_view mechanism = SaslMechanismName(FLoginMethod);
  if (!mechanism.empty()) {
    if (!SaslLogin(mechanism)) return false;
  } else if (ApopWanted() && !FApopStamp.empty()) {
    // Every string that held the password, or what its digest is made of, is wiped.
    std::string input = "<" + FApopStamp + ">" + FPassword;
    std::string digest = MD5Digest(input);
    std::string hex = HexLower(digest);
    std::string command = "APOP " + FUserName + " " + hex;
    SecureErase(input);
    SecureErase(digest);
    SecureErase(hex);
    SendRequest({TCommandKind::Apop}, command);
    SecureErase(command);
    FStatusText = kCheckAccount;
    if (!Wait([this] { return FState == ES_CheckUser; }, kWaitTimeOut)) return false;
  } else if (FLoginMethod == TLoginMethod::Apop) {
    FStatusText = kNoApopStamp;
    SetState(ES_Error);
    LoginFailed();
    return false;
  } else {
    FStatusText = kCheckUser;
    SendRequest({TCommandKind::User}, "USER " + FUserName);
    if (!Wait([this] { return FState == ES_CheckUser; }, kWaitTimeOut)) return false;
    if (!FSocket->Active()) {
      // A limit or the server's close ended the connection: that reason is what the user
      // needs, and the password has nowhere to go.
      RaiseError();
      return false;
    }
    if (FLoginMethod == TLoginMethod::UserPass && FState != ES_CheckPwd) {
      LoginFailed();  // chosen explicitly: a refused USER gets no password
      return false;
    }
    FStatusText = kCheckPassword;
    // With the Auto method the password goes out even after a rejected USER, unawaited, and
    // the login fails with this step's text: a failure never tells a wrong name from a wrong
    // password.
    std::string pass = "PASS " + FPassword;
    if (FState == ES_CheckPwd) {
      SendRequest({TCommandKind::Pass}, pass);
    } else {
      SendCommand(pass);
    }
    SecureErase(pass);
    if (!Wait([this] { return FState == ES_CheckPwd; }, kWaitTimeOut)) return false;
  }
  if (FState != ES_OperateOk) {
    LoginFailed();
    return false;
  }
  FLoggedIn = true;
  if (OnUserLogedIn) Guarded([this] { OnUserLogedIn(this); });
  RefreshMailList();
  // Whatever the refresh achieved, unless the user ended the session during it.
  return !FCancelled;
}

// A failed login leaves nothing open, so the next Login starts afresh.
void TKvPop3::LoginFailed() {
  if (FSocket->Active()) SendCommand("QUIT");
  CloseConnection();
  RaiseError();
}

// False when STLS was refused, the handshake failed or the wait ran out (reported).
bool TKvPop3::StartTlsOnLogin() {
  SendRequest({TCommandKind::Stls}, "STLS");
  const bool inTime =
      Wait([this] { return Awaiting(TCommandKind::Stls) || Awaiting(TCommandKind::TlsHandshake); },
           kWaitTimeOut);
  return inTime && FState == ES_CheckUser && FSocket->Active() && FSocket->Encrypted();
}

bool TKvPop3::ApopWanted() const {
  return FLoginMethod == TLoginMethod::Auto ? FAutoAPOP : FLoginMethod == TLoginMethod::Apop;
}

// CAPA before the credentials; it returns to ES_CheckUser, and a server that answers -ERR
// lists nothing. False when it failed: the reply handling or the wait has reported it.
bool TKvPop3::CapaOnLogin() {
  if (!Capabilities()) {
    SetState(ES_Error);
    LoginFailed();
    return false;
  }
  if (!Wait([this] { return FState == ES_LISTCMD; }, kWaitTimeOut)) return false;
  return FState == ES_CheckUser && FSocket->Active();
}

// CAPA, then AUTH and its rounds on ES_CheckPwd. False when the failure is reported already;
// otherwise the state tells how the exchange ended.
bool TKvPop3::SaslLogin(std::string_view mechanism) {
  if (!CapaOnLogin()) return false;
  // A server that names its mechanisms and not this one gets no secret.
  for (const std::string& line : FCapabilities) {
    const std::string_view text(line);
    if (text.substr(0, text.find(' ')) != "SASL") continue;
    bool offered = false;
    std::size_t pos = 4;
    while (pos < text.size() && !offered) {
      const std::size_t start = text.find_first_not_of(' ', pos);
      if (start == std::string_view::npos) break;
      const std::size_t end = std::min(text.find(' ', start), text.size());
      offered = SameText(text.substr(start, end - start), mechanism);
      pos = end;
    }
    if (!offered) {
      FStatusText = kMechanismNotOffered + std::string(mechanism);
      SetState(ES_Error);
      LoginFailed();
      return false;
    }
  }
  FSasl = MakeSaslClient(FLoginMethod, FUserName, FPassword);
  FSaslError.clear();
  FSaslRounds = 0;
  TSaslStep start = FSasl->Start();
  if (!start.error.empty()) {
    EndSasl();
    FStatusText = start.error;
    SetState(ES_Error);
    LoginFailed();
    return false;
  }
  TSaslAuthCommand command = MakeAuthCommand(mechanism, std::move(start.response));
  if (start.response) SecureErase(*start.response);  // a short string keeps its bytes when moved
  FSaslDeferred = std::move(command.deferred);
  FStatusText = kCheckAccount;
  SetState(ES_CheckPwd);
  const std::string shown = TracedCommand(command.line);
  SendSecret({TCommandKind::Auth}, command.line, shown);
  const bool inTime = Wait([this] { return FState == ES_CheckPwd; }, kWaitTimeOut);
  EndSasl();
  return inTime;
}

void TKvPop3::EndSasl() {
  FSasl.reset();  // wipes its copy of the secret
  if (FSaslDeferred) SecureErase(*FSaslDeferred);
  FSaslDeferred.reset();
  FSaslRounds = 0;
}

void TKvPop3::SendSecret(TPendingReply reply, std::string& text, std::string_view shown) {
  Send({{text, reply, shown}});
  SecureErase(text);
}

void TKvPop3::NoopFailed() {
  RaiseError();
  // The connection is sound; left in ES_Error, every later idle wait would run out.
  if (FState == ES_Error && FSocket->Active()) SetState(ES_OperateOk);
}

void TKvPop3::RefreshMailList() {
  FCancelled = false;
  SendHello();
  if (!Wait([this] { return FState == ES_Hello; }, kWaitTimeOut)) return;
  if (FState == ES_Error) {
    NoopFailed();
    return;
  }
  SendList(-1, true);
  WaitOperateOk();
}

void TKvPop3::DownloadMail(int Number) {
  if (!FLoggedIn || !FSocket->Active()) return;
  FCancelled = false;
  if (FMailList.IndexOfName(std::to_string(Number)) < 0) {
    // Not in the mailbox: nothing is sent, the state stays, and the owner is told.
    FStatusText = kNotListed;
    RaiseError();
    return;
  }
  WaitOperateOk();
  SendHello();
  if (!Wait([this] { return FState == ES_Hello; }, kConnectTimeOut)) return;
  if (FState != ES_OperateOk) {
    if (FState == ES_Error) NoopFailed();
    return;
  }
  const long index = FMailList.IndexOfName(std::to_string(Number));
  if (index < 0) {  // the list changed during the waits
    FStatusText = kNotListed;
    RaiseError();
    return;
  }
  const std::string_view value = TStringList::ValueOf(FMailList[static_cast<std::size_t>(index)]);
  std::int64_t size = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
  if (ec != std::errc() || end != value.data() + value.size() || size < 0) {
    FStatusText = kBadSize;
    RaiseError();
    return;
  }
  if (Pop3Limits::AboveDownloadCeiling(size)) {
    // It could never be taken whole: not asked for, and the connection stays as it is.
    FStatusText = AboveCeilingText(Number, size);
    RaiseError();
    return;
  }
  FMailSize = size;
  FDownloadNumber = Number;
  SetState(ES_DownLoadEmail);
  if (OnBeginDownLoadEmail) Guarded([this] { OnBeginDownLoadEmail(this); });
  if (FState != ES_DownLoadEmail || !FSocket->Active()) return;  // the handler intervened
  SendRequest({TCommandKind::Retr, true, false, Number, size}, "RETR " + std::to_string(Number));
  FDownloadTimer->start(static_cast<int>(std::min<std::uint32_t>(FTimeOut, INT32_MAX)));
}

void TKvPop3::ListMail(int Number) {
  if (FLoggedIn && FSocket->Active()) FCancelled = false;
  SendList(Number, false);
}

void TKvPop3::SendList(int number, bool toMailList) {
  if (!FLoggedIn || !FSocket->Active()) return;
  WaitOperateOk();
  if (!FSocket->Active()) return;  // the idle wait timed out and closed the connection
  SetState(ES_LISTCMD);
  if (toMailList) FListRefused = false;
  SendRequest({TCommandKind::List, number == -1, toMailList},
              number == -1 ? std::string("LIST") : "LIST " + std::to_string(number));
}

void TKvPop3::Logout() {
  if (FState == ES_QUIT && FLoggedIn && FSocket->Active()) {
    // QUIT is out already; waiting for idle again could only run to the time-out.
  } else if (FLoggedIn && FSocket->Active()) {
    WaitOperateOk();
    if (FSocket->Active()) {
      SetState(ES_QUIT);
      SendRequest({TCommandKind::Quit}, "QUIT");
    } else {
      SetState(Es_None);
    }
  } else {
    SetState(Es_None);
  }
  std::string().swap(FMailStream.Data);
  FMailStream.Position = 0;
}

bool TKvPop3::Cancel() {
  if (FWaitDepth == 0 && FPending.empty()) return false;
  if (FTrace) Trace("cancelled");
  FCancelled = true;
  FStatusText = kCancelled;
  CloseConnection();  // the socket, the awaited replies and the framed bytes
  std::string().swap(FMailStream.Data);
  FMailStream.Position = 0;
  SetState(ES_Error);
  return true;
}

void TKvPop3::SendHello() {
  WaitOperateOk();
  // Nothing could go out, and a NOOP wait would only run to its time-out.
  if (!FSocket->Active()) return;
  SetState(ES_Hello);
  SendRequest({TCommandKind::Noop}, "NOOP");
}

void TKvPop3::WaitOperateOk() {
  Wait([this] { return FState != ES_OperateOk && FLoggedIn && FSocket->Active(); },
       kConnectTimeOut);
}

// ---- Reply handling ---------------------------------------------------------------------

void TKvPop3::StartReply(const TPendingReply& reply) {
  if (reply.Kind == TCommandKind::Retr || reply.Kind == TCommandKind::BatchRetr) {
    FMailSize = reply.Size;
    FLastProgress = -1;
  }
  if (reply.Kind == TCommandKind::Retr) {
    std::string().swap(FMailStream.Data);
    FMailStream.Position = 0;
    FRawFile.Restart();
  }
  FFraming = FramingFor(reply);
  FFramer.Start(FFraming);
}

void TKvPop3::SocketRead() {
  std::size_t bodyBefore = FFramer.Body().size();
  bool stored = false;
  bool downloadData = false;
  bool received = false;
  for (;;) {
    // The next reply is framed once the one before it is complete; the handshake and QUIT
    // have no reply to frame.
    if (!FPending.empty() && !FFramer.Busy() && !Awaiting(TCommandKind::TlsHandshake) &&
        !Awaiting(TCommandKind::Quit)) {
      StartReply(FPending.front());
      bodyBefore = 0;
      const TPop3FrameStatus st = FFramer.Resume();
      if (st != TPop3FrameStatus::NeedMore) {
        HandleFrame(st);
        continue;
      }
    }
    const std::size_t waiting = FSocket->ReceiveLength();
    if (waiting == 0) break;
    if (Awaiting(TCommandKind::Quit)) {
      if (FTrace) Trace("< (answer to QUIT)");
      CloseConnection();
      SetState(Es_None);
      break;
    }
    const std::size_t n = FSocket->ReceiveBuf(FReadBuffer.get(), std::min(waiting, kReadChunk));
    if (n == 0) break;
    received = true;
    const bool download = Awaiting(TCommandKind::Retr) || Awaiting(TCommandKind::BatchRetr);
    if (download) downloadData = true;
    const TPop3FrameStatus st = FFramer.Feed(std::string_view(FReadBuffer.get(), n));
    if (st == TPop3FrameStatus::NeedMore) {
      if (download && FFramer.Body().size() != bodyBefore) stored = true;
      if (Awaiting(TCommandKind::Retr)) AppendMailFile();
      continue;
    }
    if (st == TPop3FrameStatus::Idle) {
      // Nothing asked for: kept for the next reply, within bounds.
      if (FFramer.Pending().size() > Pop3Limits::MaxIdleBytes) {
        FailConnection(kUnrequested, ReportsOwnErrors());
        break;
      }
      continue;
    }
    HandleFrame(st);
  }
  if ((Awaiting(TCommandKind::Retr) || Awaiting(TCommandKind::BatchRetr)) && FFramer.Busy()) {
    if (downloadData) FDownloadTimer->start();
    if (stored) ReportProgress(false);
  }
  // A retriever reply that is still coming keeps its time-out fresh.
  if (received && RetrieverAwaited()) FDownloadTimer->start();
}

void TKvPop3::HandleFrame(TPop3FrameStatus status) {
  if (status != TPop3FrameStatus::Complete && FTrace)
    Trace(std::string("< reply given up: ") + Pop3FrameStatusName(status));
  switch (status) {
    case TPop3FrameStatus::LineTooLong:
      FailConnection(TranslatePop3Text(kLineTooLong), ReportsOwnErrors());
      return;
    case TPop3FrameStatus::TooManyLines:
      FailConnection(TranslatePop3Text(FFraming.TooManyLines ? FFraming.TooManyLines : kTooManyEntries),
                     ReportsOwnErrors());
      return;
    case TPop3FrameStatus::BodyTooLarge:
      FailConnection(TranslatePop3Text(FFraming.TooLarge ? FFraming.TooLarge : kListTooLarge),
                     ReportsOwnErrors());
      return;
    case TPop3FrameStatus::Complete:
      break;
    default:
      return;
  }
  FFramer.Acknowledge();
  if (FPending.empty()) return;
  // Taken off the queue first: a handler may send the next command.
  const TPendingReply reply = FPending.front();
  FPending.pop_front();
  if (FTrace) TraceReply();
  switch (reply.Kind) {
    case TCommandKind::Greeting:
      HandleGreeting();
      break;
    case TCommandKind::User:
    case TCommandKind::Apop:
      HandleUserReply();
      break;
    case TCommandKind::Pass:
      HandlePassReply();
      break;
    case TCommandKind::Stls:
      HandleStlsReply();
      break;
    case TCommandKind::Auth:
      HandleAuthReply();
      break;
    case TCommandKind::Noop:
      HandleHelloReply();
      break;
    case TCommandKind::List:
      HandleListReply(reply);
      break;
    case TCommandKind::Retr:
      HandleDownload();
      break;
    case TCommandKind::Capa:
    case TCommandKind::Uidl:
    case TCommandKind::Top:
    case TCommandKind::Dele:
    case TCommandKind::Rset:
    case TCommandKind::BatchRetr:
      HandleRetrieverReply(reply);
      break;
    case TCommandKind::TlsHandshake:
    case TCommandKind::Quit:
    case TCommandKind::Count:
      break;
  }
}

// A multi-line reply shows as its status line with the size of what followed.
void TKvPop3::TraceReply() const {
  std::string line = "< " + FFramer.StatusLine();
  if (FFramer.Mode() == TPop3FrameMode::MultiLine && Positive(FFramer.StatusLine())) {
    line += " (" + std::to_string(FFramer.BodyLines()) + " lines, " +
            std::to_string(FFramer.Body().size()) + " bytes)";
  }
  Trace(line);
}

void TKvPop3::HandleGreeting() {
  const std::string_view reply = Trim(FFramer.StatusLine());
  if (reply.empty()) {
    FPending.push_front({TCommandKind::Greeting});  // blank lines before the greeting
    return;
  }
  if (Positive(reply)) {
    FStatusText = FromFifth(reply);
    if (ApopWanted()) FApopStamp = GetTextBetween(FStatusText, "<", ">");
    SetState(ES_CheckUser);
  } else {
    FBadGreeting = std::string(reply);
    FStatusText = ReadableReply(reply);
    SetState(ES_Error);
  }
}

void TKvPop3::HandleUserReply() {
  const std::string_view reply = Trim(FFramer.StatusLine());
  if (Positive(reply)) {
    FStatusText = FromFifth(reply);
    SetState(ApopWanted() && !FApopStamp.empty() ? ES_OperateOk : ES_CheckPwd);
  } else {
    FStatusText = ReadableReply(reply);
    SetState(ES_Error);
  }
}

void TKvPop3::HandlePassReply() {
  const std::string_view reply = Trim(FFramer.StatusLine());
  if (Positive(reply)) {
    FStatusText = FromFifth(reply);
    SetState(ES_OperateOk);
  } else {
    FStatusText = ReadableReply(reply);
    SetState(ES_Error);
  }
}

void TKvPop3::HandleStlsReply() {
  const std::string_view reply = Trim(FFramer.StatusLine());
  if (!Positive(reply)) {
    FStatusText = kStlsRefused + std::string(reply);
    SetState(ES_Error);
    return;
  }
  // Whatever came with the answer was sent in plain text and could have been injected.
  if (!FFramer.Pending().empty() || FSocket->ReceiveLength() > 0) {
    FailConnection(kStlsExtraBytes, false);
    return;
  }
  FPending.push_front({TCommandKind::TlsHandshake});
  FSocket->StartTls();
}

// A "+ " line is a challenge: answered, and the state stays ES_CheckPwd. The last word is
// +OK or -ERR; a failure the exchange saw itself (a wrong SCRAM server signature, a refused
// token) is the reason given, and +OK before the exchange is complete is no login.
void TKvPop3::HandleAuthReply() {
  const std::string& line = FFramer.StatusLine();
  if (!line.empty() && line[0] == '+' && !Positive(line)) {
    if (++FSaslRounds > kMaxSaslRounds) {
      FailConnection(kTooManyChallenges, false);
      return;
    }
    const std::string_view challenge = Trim(std::string_view(line).substr(1));
    std::string answer = "*";  // cancels the exchange
    if (FSaslDeferred) {
      if (challenge.empty())
        answer.swap(*FSaslDeferred);
      else if (FSaslError.empty())
        FSaslError = kAuthProtocol;
      SecureErase(*FSaslDeferred);
      FSaslDeferred.reset();
    } else if (FSasl) {
      TSaslStep step = FSasl->Step(challenge);
      if (!step.error.empty() && FSaslError.empty()) FSaslError = step.error;
      if (step.response) answer.swap(*step.response);
    }
    const std::string shown = answer == "*" || answer.empty() ? answer : "****";
    SendSecret({TCommandKind::Auth}, answer, shown);
    return;
  }
  const std::string_view reply = Trim(line);
  if (Positive(reply) && FSaslError.empty() && FSasl && FSasl->Done()) {
    FStatusText = FromFifth(reply);
    SetState(ES_OperateOk);
    return;
  }
  if (!FSaslError.empty())
    FStatusText = FSaslError;
  else if (Positive(reply))
    FStatusText = kLoginNotVerified;
  else
    FStatusText = std::string(reply);
  SetState(ES_Error);
}

void TKvPop3::HandleHelloReply() {
  // Not trimmed: a reply that starts with a blank is not positive.
  SetState(Positive(FFramer.StatusLine()) ? ES_OperateOk : ES_Error);
}

void TKvPop3::HandleListReply(const TPendingReply& reply) {
  const TEmailState state = FState;
  const bool withBody =
      reply.MultiLine && !FFramer.StatusLine().empty() && FFramer.StatusLine()[0] == '+';
  if (!reply.ToMailList) {
    std::string raw = FFramer.StatusLine();
    raw += "\r\n";
    if (withBody) {
      raw += FFramer.Body();
      raw += ".\r\n";
    }
    std::string().swap(FFramer.Body());
    SetState(ES_OperateOk);
    if (OnReciveSimpleData) Guarded([&] { OnReciveSimpleData(this, state, raw); });
    return;
  }
  if (Positive(FFramer.StatusLine())) {
    BuildMailList();
  } else {
    // A refused list shows as an empty mailbox without an error event; ListRefused() and
    // the status text keep the refusal for the owner.
    FMailList.Clear();
    FListRefused = true;
    FStatusText = std::string(Trim(FFramer.StatusLine()));
  }
  std::string().swap(FFramer.Body());
  SetState(ES_OperateOk);
}

// Every listed line is an entry, whatever the status line says; blanks become "=".
void TKvPop3::BuildMailList() {
  const std::string& body = FFramer.Body();
  FMailList.Clear();
  FMailList.Lines.reserve(FFramer.BodyLines());
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t lf = body.find('\n', pos);
    if (lf == std::string::npos) lf = body.size();
    std::string_view line(body.data() + pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty()) continue;
    std::string entry(line);
    std::replace(entry.begin(), entry.end(), ' ', '=');
    FMailList.Add(std::move(entry));
  }
}

void TKvPop3::HandleDownload() {
  FDownloadTimer->stop();
  // The one status line compared ignoring case: a download answered "+ok" is taken, while
  // every other reply must begin with "+OK" as written.
  if (!StartsWithText(FFramer.StatusLine(), "+OK")) {
    FStatusText = ReadableReply(Trim(FFramer.StatusLine()));
    SetState(ES_Error);
    RaiseError();
    if (FState == ES_Error && FSocket->Active()) SetState(ES_OperateOk);
    return;
  }
  CompleteDownload();
}

void TKvPop3::CompleteDownload() {
  AppendMailFile();
  FMailStream.Data.swap(FFramer.Body());
  std::string().swap(FFramer.Body());
  FMailStream.Position = 0;
  ReportProgress(true);
  // The file is flushed and put in place while the message is parsed from memory; both are
  // done before anyone hears of the message. The commit touches nothing the parse uses.
  std::future<std::string> committing;
  if (FRawFile.IsOpen()) {
    try {
      committing = std::async(std::launch::async, [this] { return FRawFile.Commit(); });
    } catch (const std::system_error&) {  // no thread to be had: in turn, then
    }
  }
  std::string fileError = committing.valid() ? std::string() : FRawFile.Commit();
  std::string parseError;
  try {
    // The parser takes the bytes over instead of copying them, so a large message is held
    // once, not twice.
    std::string bytes;
    bytes.swap(FMailStream.Data);
    FParser->LoadFromBytes(std::move(bytes));
  } catch (const std::exception& e) {
    parseError = e.what();
  } catch (...) {
    parseError = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "未知错误")};
  }
  if (committing.valid()) fileError = committing.get();
  // The message has no file: the buffer keeps a copy of it as well (MailStream).
  if (!fileError.empty()) FMailStream.Data.assign(FParser->RawBytes());
  FMailStream.Position = 0;
  // Idle before the handler runs, so that it may start the next operation.
  SetState(ES_OperateOk);
  if (parseError.empty() && OnDownLoadEmail) Guarded([this] { OnDownLoadEmail(this, *FParser); });
  // One report for the download, naming each thing that went wrong with it.
  if (parseError.empty() && fileError.empty()) return;
  FStatusText = parseError.empty()  ? fileError
                : fileError.empty() ? parseError
                                    : parseError + "；" + fileError;
  RaiseError();
}

// The bytes framed since the last call go to the file as they are, so the end of the
// download has no whole message left to write. Nothing is opened for a -ERR.
void TKvPop3::AppendMailFile() {
  if (!FRawFile.Begun()) {
    if (!FFramer.StatusLineDone()) return;
    FRawFile.Begin(StartsWithText(FFramer.StatusLine(), "+OK"));
  }
  FRawFile.Append(FFramer.Body());
}

// From the bytes collected and the listed size; 100 is reported once, at completion.
void TKvPop3::ReportProgress(bool complete) {
  if (!OnProgress) return;
  float value = 100.0f;
  if (!complete) {
    if (FMailSize <= 0) return;
    const std::int64_t scaled = static_cast<std::int64_t>(FFramer.Body().size()) * 100;
    value = static_cast<float>(static_cast<long double>(scaled) / FMailSize);
    if (value >= 100.0f || value == FLastProgress) return;
  }
  FLastProgress = value;
  Guarded([&] { OnProgress(this, value); });
}

void TKvPop3::DownloadTimedOut() {
  if (!Awaiting(TCommandKind::Retr) && !RetrieverAwaited()) return;
  FStatusText = kConnectTimeOut;
  CloseConnection();
  SetState(ES_TimeOut);
  RaiseError();
}

void TKvPop3::SocketDisconnected() {
  // What the server sent before it closed is handled first.
  if (SocketType() == ctNonBlocking) SocketRead();
  const bool wasLoggedIn = FLoggedIn;
  switch (FState) {
    case ES_QUIT:
      CloseConnection();
      SetState(Es_None);
      break;
    case Es_None:
    case ES_TimeOut:
    case ES_Error:
      CloseConnection();
      break;
    case ES_OperateOk:
      CloseConnection();
      if (wasLoggedIn) {
        FStatusText = kServerClosed;
        SetState(Es_None);
        RaiseError();
      }
      break;
    default:
      FailConnection(FState == ES_DownLoadEmail ? kClosedInDownload : kServerClosed,
                     ReportsOwnErrors());
      break;
  }
}

void TKvPop3::SocketError(const std::string& text) {
  const bool tls = Awaiting(TCommandKind::TlsHandshake) || TlsMode() == TTlsMode::Implicit;
  const std::string reason = (tls ? std::string("TLS ") : std::string()) + kConnectFailed + text;
  switch (FState) {
    case Es_None:
    case ES_QUIT:
    case ES_TimeOut:
      CloseConnection();
      return;
    default:
      break;
  }
  if (FState == ES_Error) {
    CloseConnection();  // the failure before this one is the one reported
    return;
  }
  FailConnection(reason, ReportsOwnErrors());
}

}  // namespace kv

// ---- Retriever --------------------------------------------------------------------------
// CAPA, UIDL, TOP, DELE, RSET and the batch download. They share one batch machinery: a
// list of numbers, a window of commands in flight (pipelined when the server allows it) and
// one report when the batch ends.

namespace kv {

namespace {

constexpr TKvPop3Text kNotLoggedIn = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "尚未登录")};
constexpr TKvPop3Text kBadNumber = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "无效的邮件编号")};
constexpr TKvPop3Text kBadLineCount = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "无效的行数")};
std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

template <class Fn>
void ForEachBodyLine(const std::string& body, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t lf = body.find('\n', pos);
    if (lf == std::string::npos) lf = body.size() - 1;
    fn(WithoutLineEnd(std::string_view(body).substr(pos, lf + 1 - pos)));
    pos = lf + 1;
  }
}

bool ParsePositive(std::string_view text, long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

// RFC 1939 §7: one to 70 characters from 0x21 to 0x7E.
bool ValidUid(std::string_view uid) {
  if (uid.empty() || uid.size() > 70) return false;
  return std::all_of(uid.begin(), uid.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

}  // namespace

bool TKvPop3::HasCapability(std::string_view name) const {
  for (const std::string& line : FCapabilities) {
    const std::string_view first = std::string_view(line).substr(0, line.find(' '));
    if (SameText(first, name)) return true;
  }
  return false;
}

bool TKvPop3::RetrieverAwaited() const {
  if (FPending.empty()) return false;
  switch (FPending.front().Kind) {
    case TCommandKind::Capa:
    case TCommandKind::Uidl:
    case TCommandKind::Top:
    case TCommandKind::Dele:
    case TCommandKind::Rset:
    case TCommandKind::BatchRetr:
      return true;
    default:
      return false;
  }
}

// Idle and logged in; before the login, CAPA may also follow the greeting.
bool TKvPop3::CanStart(bool beforeLogin) {
  const bool idle = FPending.empty() && !FFramer.Busy() && FSocket->Active();
  if (idle && FLoggedIn && FState == ES_OperateOk) return true;
  if (idle && beforeLogin && !FLoggedIn && FState == ES_CheckUser) return true;
  FStatusText = !FSocket->Active() || (!FLoggedIn && !beforeLogin) ? kNotLoggedIn : kInUse;
  return false;
}

// The reply's timer: a server that stops answering ends the operation.
void TKvPop3::ArmRetrieverTimer() {
  FDownloadTimer->start(static_cast<int>(std::min<std::uint32_t>(FTimeOut, INT32_MAX)));
}

// One command of the retriever that is not a batch: its state, the command, the wait.
void TKvPop3::StartRetrieverCommand(TEmailState state, TPendingReply reply, const char* command) {
  SetState(state);
  SendRequest(reply, command);
  ArmRetrieverTimer();
}

bool TKvPop3::Capabilities() {
  if (!CanStart(true)) return false;
  FCapaReturnState = FLoggedIn ? ES_OperateOk : ES_CheckUser;
  StartRetrieverCommand(ES_LISTCMD, {TCommandKind::Capa, true}, "CAPA");
  return true;
}

bool TKvPop3::Uidl() {
  if (!CanStart()) return false;
  StartRetrieverCommand(ES_LISTCMD, {TCommandKind::Uidl, true}, "UIDL");
  return true;
}

bool TKvPop3::Reset() {
  if (!CanStart()) return false;
  StartRetrieverCommand(ES_STATCMD, {TCommandKind::Rset}, "RSET");
  return true;
}

bool TKvPop3::Top(long number, long lines) {
  return TopMany({number}, lines);
}

bool TKvPop3::TopMany(const std::vector<long>& numbers, long lines) {
  if (lines < 0) {
    FStatusText = kBadLineCount;
    return false;
  }
  return StartBatch(TCommandKind::Top, numbers, lines);
}

bool TKvPop3::Delete(long number) {
  return DeleteMany({number});
}

bool TKvPop3::DeleteMany(const std::vector<long>& numbers) {
  return StartBatch(TCommandKind::Dele, numbers, 0);
}

bool TKvPop3::DownloadMany(const std::vector<long>& numbers) {
  return StartBatch(TCommandKind::BatchRetr, numbers, 0);
}

// The listed size of each message, from the mailbox list.
std::unordered_map<long, std::int64_t> TKvPop3::ListedSizes() const {
  std::unordered_map<long, std::int64_t> sizes;
  sizes.reserve(FMailList.Count());
  for (std::size_t i = 0; i < FMailList.Count(); ++i) {
    long number = 0;
    std::int64_t size = 0;
    const std::string_view name = TStringList::NameOf(FMailList[i]);
    const std::string_view value = TStringList::ValueOf(FMailList[i]);
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
    if (ParsePositive(name, number) && ec == std::errc() && end == value.data() + value.size() &&
        size >= 0)
      sizes.emplace(number, size);
  }
  return sizes;
}

bool TKvPop3::StartBatch(TCommandKind kind, const std::vector<long>& numbers, long lines) {
  if (!CanStart()) return false;
  std::vector<std::int64_t> sizes(numbers.size(), -1);
  const auto listed = ListedSizes();
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] < 1) {
      FStatusText = kBadNumber;
      return false;
    }
    const auto it = listed.find(numbers[i]);
    if (it != listed.end()) {
      sizes[i] = it->second;
    } else if (kind == TCommandKind::BatchRetr) {
      // The listed size bounds what the server may send for it.
      FStatusText = kNotListed;
      return false;
    }
    if (kind == TCommandKind::BatchRetr && Pop3Limits::AboveDownloadCeiling(sizes[i])) {
      FStatusText = AboveCeilingText(numbers[i], sizes[i]);
      return false;
    }
  }
  if (numbers.empty()) return true;  // nothing to do: done at once
  FBatch = TPop3Batch(kind, numbers, std::move(sizes), HasCapability("PIPELINING"), lines);
  SetState(kind == TCommandKind::BatchRetr ? ES_DownLoadEmail
           : kind == TCommandKind::Top     ? ES_LISTCMD
                                           : ES_STATCMD);
  if (kind == TCommandKind::BatchRetr && !BeginBatchMessage()) return true;
  FillWindow();
  return true;
}

// Sends what the window allows, in one write: one command at a time without PIPELINING.
void TKvPop3::FillWindow() {
  const std::vector<TPop3Batch::TCommand> next = FBatch.NextCommands();
  if (next.empty()) return;
  std::vector<TOutgoing> out;
  out.reserve(next.size());
  for (const TPop3Batch::TCommand& c : next) out.push_back({c.Line, c.Reply, {}});
  Send(out);
  ArmRetrieverTimer();
}

void TKvPop3::HandleRetrieverReply(const TPendingReply& reply) {
  switch (reply.Kind) {
    case TCommandKind::Capa:
      HandleCapaReply();
      break;
    case TCommandKind::Uidl:
      HandleUidlReply();
      break;
    case TCommandKind::Rset:
      FDownloadTimer->stop();
      if (Positive(FFramer.StatusLine()))
        SetState(ES_OperateOk);
      else
        RetrieverFailed(std::string(Trim(FFramer.StatusLine())));
      break;
    default:
      HandleBatchReply(reply);
      break;
  }
}

// -ERR: the server has no capabilities to tell, which is no failure.
void TKvPop3::HandleCapaReply() {
  FDownloadTimer->stop();
  FCapabilities.clear();
  if (Positive(FFramer.StatusLine())) {
    ForEachBodyLine(FFramer.Body(), [this](std::string_view line) {
      if (Trim(line).empty()) return;
      std::string entry(line);
      const std::size_t blank = entry.find(' ');
      std::transform(entry.begin(),
                     blank == std::string::npos
                         ? entry.end()
                         : entry.begin() + static_cast<std::ptrdiff_t>(blank),
                     entry.begin(),
                     [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
      FCapabilities.push_back(std::move(entry));
    });
  }
  std::string().swap(FFramer.Body());
  SetState(FCapaReturnState);
}

// Lines that are not "number uid" are skipped: a UID names a message in the local store.
void TKvPop3::HandleUidlReply() {
  FDownloadTimer->stop();
  FUidList.clear();
  if (!Positive(FFramer.StatusLine())) {
    RetrieverFailed(std::string(Trim(FFramer.StatusLine())));
    return;
  }
  FUidList.reserve(FFramer.BodyLines());
  ForEachBodyLine(FFramer.Body(), [this](std::string_view line) {
    line = Trim(line);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return;
    long number = 0;
    const std::string_view uid = Trim(line.substr(blank + 1));
    if (ParsePositive(line.substr(0, blank), number) && ValidUid(uid))
      FUidList.push_back({number, std::string(uid)});
  });
  std::string().swap(FFramer.Body());
  SetState(ES_OperateOk);
}

// A sound connection after a -ERR: reported once, then idle again, as a failed RETR is.
void TKvPop3::RetrieverFailed(const std::string& text) {
  FStatusText = text;
  SetState(ES_Error);
  RaiseError();
  if (FState == ES_Error && FSocket->Active()) SetState(ES_OperateOk);
}

// The next message of a download batch begins; false when the handler ended the batch.
bool TKvPop3::BeginBatchMessage() {
  if (OnBeginDownLoadEmail) Guarded([this] { OnBeginDownLoadEmail(this); });
  return FState == ES_DownLoadEmail && FSocket->Active();
}

void TKvPop3::HandleBatchReply(const TPendingReply& reply) {
  const TEmailState running = FState;
  const bool ok = Positive(FFramer.StatusLine());
  FBatch.Replied(ok, FFramer.StatusLine());
  if (ok) DeliverBatchMessage(reply);
  std::string().swap(FFramer.Body());
  // A handler that ended the connection or started something else ends the batch.
  if (FState != running || !FSocket->Active()) return;
  FillWindow();
  if (!FBatch.Finished()) {
    if (FBatch.Kind() == TCommandKind::BatchRetr) BeginBatchMessage();
    return;
  }
  FDownloadTimer->stop();
  const std::string error = FBatch.Error();
  FBatch = TPop3Batch();
  if (error.empty())
    SetState(ES_OperateOk);
  else
    RetrieverFailed(error);
}

void TKvPop3::DeliverBatchMessage(const TPendingReply& reply) {
  std::string bytes;
  bytes.swap(FFramer.Body());
  if (reply.Kind == TCommandKind::Top) {
    if (OnTop) Guarded([&] { OnTop(this, reply.Number, bytes); });
    return;
  }
  if (reply.Kind != TCommandKind::BatchRetr) return;  // DELE: nothing to hand on
  ReportProgress(true);
  if (OnRetrieved) Guarded([&] { OnRetrieved(this, reply.Number, bytes); });
  if (!OnDownLoadEmail) return;
  std::string parseError;
  try {
    FParser->LoadFromBytes(std::move(bytes));
  } catch (const std::exception& e) {
    parseError = e.what();
  } catch (...) {
    parseError = TKvPop3Text{QT_TRANSLATE_NOOP("TKvPop3", "未知错误")};
  }
  if (parseError.empty()) {
    Guarded([this] { OnDownLoadEmail(this, *FParser); });
  } else {
    FStatusText = parseError;
    RaiseError();
  }
}

}  // namespace kv
