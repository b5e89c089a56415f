// Unit KvEmailComponent: the POP3 client component. Blocking-style operations over an
// asynchronous socket; replies are handled in SocketRead, one handler per command.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KvPlatform.h"
#include "KvPop3Batch.h"
#include "KvPop3Framing.h"
#include "KvRawMailFile.h"
#include "KvSasl.h"
#include "KvStringList.h"

class QTimer;

namespace kv {

class TKvMIMEParser;

enum TEmailState : std::uint8_t {
  Es_None,
  ES_Con,
  ES_CheckUser,
  ES_CheckPwd,
  ES_STATCMD,
  ES_LISTCMD,
  ES_DownLoadEmail,
  ES_Hello,
  ES_OperateOk,
  ES_QUIT,
  ES_TimeOut,
  ES_Error,
  ES_StateCount  // not a state: the number of states
};
const char* EmailStateName(TEmailState state);

using TReciveSimpleDataEvent =
    std::function<void(QObject* Sender, TEmailState State, const std::string& ReciveData)>;
using TDownLoadEmailEvent = std::function<void(QObject* Sender, TKvMIMEParser& EmailStreamParser)>;
using TProgressEvent = std::function<void(QObject* Sender, float Progress)>;
using TErrorEvent = std::function<void(QObject* Sender, const std::string& ErrMsg)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TStateChangedEvent = std::function<void(QObject* Sender, TEmailState State)>;
// One message of TOP or of a batch: its number and its bytes, dot-unstuffed, CR LF as sent.
using TMessageBytesEvent =
    std::function<void(QObject* Sender, long Number, const std::string& Bytes)>;

class TKvPop3 : public QObject {
  Q_OBJECT

 public:
  explicit TKvPop3(QObject* owner = nullptr);
  ~TKvPop3() override;  // calls Logout

  bool Login();
  void RefreshMailList();
  void DownloadMail(int Number);
  void ListMail(int Number);
  void Logout();
  void SendHello();
  void SendCommand(const std::string& Text);
  void WaitOperateOk();
  // Ends the running login, list or download at once: the connection is closed without
  // QUIT, replies still awaited and the bytes of a partial download are dropped ("test.mht"
  // stays as it was), the state goes to ES_Error with "已取消" as the status text, and no
  // OnError is raised. A wait in progress returns at its next pass. False, and nothing
  // done, when no operation runs.
  bool Cancel();
  // The last operation ended by Cancel; cleared when the next one starts.
  bool Cancelled() const { return FCancelled; }
  int MailCount() const;
  const TStringList& MailList() const { return FMailList; }

  TEmailState State() const { return FState; }
  // The message number of the download in progress, or of the last one.
  int DownloadNumber() const { return FDownloadNumber; }
  const std::string& StatusText() const { return FStatusText; }
  bool LoggedIn() const { return FLoggedIn; }
  // The connection is established (the socket's Active).
  bool Connected() const;
  // The APOP time stamp of the last accepted greeting, without its brackets.
  const std::string& ApopStamp() const { return FApopStamp; }
  // The download buffer. A completed download is saved (RawFilePath) and then handed to the
  // parser without a copy, which leaves this empty; it keeps the bytes only when the file
  // could not be written.
  const TMemoryStream& MailStream() const { return FMailStream; }
  // The parser every download goes to; it holds the last message's bytes (RawBytes) even
  // when they could not be parsed.
  const TKvMIMEParser& MailParser() const { return *FParser; }
  // The file the last download was saved to: RawFilePath, or the cache folder's "test.mht"
  // when the current folder took no file. Empty when none was written.
  const std::string& RawFileSaved() const { return FRawFile.Saved(); }
  // The last mailbox list was refused (LIST answered "-ERR"): MailList is empty and
  // StatusText holds the server's answer.
  bool ListRefused() const { return FListRefused; }

  // Published properties.
  TClientType SocketType() const;
  void SetSocketType(TClientType type);
  unsigned TimeOutInterValue() const { return FTimeOut / 1000; }
  void SetTimeOutInterValue(unsigned seconds);
  std::string UserName() const { return FUserName; }
  void SetUserName(std::string name) { FUserName = std::move(name); }
  std::string Password() const { return FPassword; }
  void SetPassword(std::string password) { FPassword = std::move(password); }
  std::string Pop3Host() const;
  void SetPop3Host(std::string host);
  int Pop3Port() const;
  void SetPop3Port(int port);
  bool AutoAPOP() const { return FAutoAPOP; }
  void SetAutoAPOP(bool on) { FAutoAPOP = on; }
  TTlsMode TlsMode() const;
  void SetTlsMode(TTlsMode mode);
  std::string TlsCaFile() const;
  void SetTlsCaFile(std::string path);
  // Where a completed download is saved: "test.mht" in the current folder by default (and,
  // when that folder takes no file, $XDG_CACHE_HOME/kvmail/test.mht instead); empty saves
  // nothing. Always a new file of mode 0600, written under a temporary name as the bytes
  // arrive and renamed into place once the message is complete; a download that does not
  // complete leaves the file as it was.
  const std::string& RawFilePath() const { return FRawFile.Path(); }
  void SetRawFilePath(std::string path) { FRawFile.SetPath(std::move(path)); }

  // ---- Retriever operations, beside the ones above --------------------------------------
  // Asynchronous: false when the operation cannot start (not logged in, busy, a bad
  // argument), with StatusText() saying why; otherwise it runs on the event loop and
  // completion returns to ES_OperateOk. A failure raises OnError once: one that ends the
  // connection (a limit, the server's close, the time-out) leaves ES_Error or ES_TimeOut; a
  // -ERR leaves the connection sound, so the state passes through ES_Error and is idle
  // (ES_OperateOk) again, as after a refused RETR. CAPA, UIDL and TOP run in ES_LISTCMD,
  // DELE and RSET in ES_STATCMD, a RETR batch in ES_DownLoadEmail.

  // CAPA; a server that answers -ERR has no capabilities (not an error).
  bool Capabilities();
  // The capability lines as received; the first word upper-cased.
  const std::vector<std::string>& CapabilityList() const { return FCapabilities; }
  // By the first word, case-insensitive: "PIPELINING", "UIDL", "TOP", "SASL"...
  bool HasCapability(std::string_view name) const;

  // UIDL, the unique-id list.
  bool Uidl();
  struct TUidEntry {
    long Number = 0;
    std::string Uid;
  };
  const std::vector<TUidEntry>& UidList() const { return FUidList; }

  // TOP n lines; the header and lines come through OnTop.
  bool Top(long number, long lines);
  // TOP for each number, pipelined when the server allows it; OnTop for each message.
  bool TopMany(const std::vector<long>& numbers, long lines);
  TMessageBytesEvent OnTop;

  bool Delete(long number);                           // DELE: the server removes it at QUIT
  bool DeleteMany(const std::vector<long>& numbers);  // DELE for each, pipelined like TopMany
  bool Reset();                                       // RSET: undoes the deletions of this session

  // RETR for each number: pipelined when the server advertises PIPELINING, else one after
  // another; no NOOP or LIST around them and no "test.mht". Each message raises
  // OnBeginDownLoadEmail, OnProgress (to 100), OnRetrieved and then OnDownLoadEmail; the
  // message is parsed only when OnDownLoadEmail is assigned. In any batch, a -ERR for one
  // message stops further commands; the replies already asked for still come, and the batch
  // ends with one report. Every number of a RETR batch must be in MailList(): its listed size
  // bounds what the server may send.
  bool DownloadMany(const std::vector<long>& numbers);
  TMessageBytesEvent OnRetrieved;

  // How Login authenticates (KvSasl.h; also reachable as TKvPop3::TLoginMethod). Auto (the
  // default) is APOP when AutoAPOP and the greeting offers a time stamp, else USER/PASS. The
  // SASL methods send CAPA and then AUTH; the OAuth methods take the access token as the
  // Password.
  using TLoginMethod = kv::TLoginMethod;
  void SetLoginMethod(TLoginMethod method) { FLoginMethod = method; }
  TLoginMethod LoginMethod() const { return FLoginMethod; }
  // Lets an explicitly chosen method that sends the secret as it is (USER/PASS, PLAIN, the
  // bearer tokens) log in over an unencrypted connection to a host other than loopback.
  void SetAllowPlaintext(bool on) { FAllowPlaintext = on; }
  bool AllowPlaintext() const { return FAllowPlaintext; }

  TReciveSimpleDataEvent OnReciveSimpleData;
  TDownLoadEmailEvent OnDownLoadEmail;
  TProgressEvent OnProgress;
  TErrorEvent OnError;
  TNotifyEvent OnUserLogedIn;
  TNotifyEvent OnBeginDownLoadEmail;
  // Raised by every change of State(), after the change. Neither it nor OnError is raised
  // while the component is being destroyed: its owner may be half gone.
  TStateChangedEvent OnStateChanged;

 private:
  using TCommandKind = kv::TCommandKind;
  using TPendingReply = kv::TPendingReply;
  // One command line: its text, the reply it waits for (none: nobody waits for one), and
  // what the trace shows of it when it carries a secret (empty: the text, masked as usual).
  struct TOutgoing {
    std::string_view Text;
    std::optional<TPendingReply> Reply = {};
    std::string_view Shown = {};
  };

  void SetState(TEmailState state);
  void Trace(std::string_view line) const;
  bool Awaiting(TCommandKind kind) const;
  void SocketRead();
  void SocketDisconnected();
  void SocketError(const std::string& text);
  // The one way commands go out, in one write; false (reported, nothing sent) when one of
  // them would break its line.
  bool Send(const std::vector<TOutgoing>& commands);
  void SendRequest(TPendingReply reply, std::string_view text);
  void SendList(int number, bool toMailList);
  void StartReply(const TPendingReply& reply);
  void HandleFrame(TPop3FrameStatus status);
  void TraceReply() const;
  void HandleGreeting();
  void HandleUserReply();
  void HandlePassReply();
  void HandleStlsReply();
  void HandleAuthReply();
  void HandleHelloReply();
  void HandleListReply(const TPendingReply& reply);
  void BuildMailList();
  void HandleDownload();
  void CompleteDownload();
  // The raw file is opened at RETR's +OK and fed the framed bytes as they come.
  void AppendMailFile();
  void ReportProgress(bool complete);
  void DownloadTimedOut();
  bool ReportsOwnErrors() const;
  void FailConnection(const std::string& text, bool raiseError);
  void CloseConnection();
  // The wait: true when `waiting` stopped holding; on time-out the connection is closed,
  // OnError raised and false returned.
  template <class Pred>
  bool Wait(Pred waiting, const std::string& timeOutText);
  bool StartTlsOnLogin();
  bool ApopWanted() const;
  bool CapaOnLogin();
  bool SaslLogin(std::string_view mechanism);
  // A command line that carries a secret: traced as `shown`, wiped once it is sent.
  void SendSecret(TPendingReply reply, std::string& text, std::string_view shown);
  void EndSasl();
  void LoginFailed();
  // A failed NOOP leaves the connection sound: reported, then idle again.
  void NoopFailed();
  void RaiseError();
  template <class Fn>
  bool Guarded(Fn&& fn);

  // The retriever's operations (KvEmailComponent.cpp, "Retriever").
  bool CanStart(bool beforeLogin = false);
  bool RetrieverAwaited() const;
  void ArmRetrieverTimer();
  void StartRetrieverCommand(TEmailState state, TPendingReply reply, const char* command);
  std::unordered_map<long, std::int64_t> ListedSizes() const;
  bool StartBatch(TCommandKind kind, const std::vector<long>& numbers, long lines);
  void FillWindow();
  void HandleRetrieverReply(const TPendingReply& reply);
  void HandleCapaReply();
  void HandleUidlReply();
  void RetrieverFailed(const std::string& text);
  bool BeginBatchMessage();
  void HandleBatchReply(const TPendingReply& reply);
  void DeliverBatchMessage(const TPendingReply& reply);

  TStringList FMailList;
  std::unique_ptr<TKvMIMEParser> FParser;
  TClientSocket* FSocket = nullptr;  // child of this
  std::string FUserName;
  std::string FPassword;
  TEmailState FState = Es_None;
  bool FAutoAPOP = true;
  TMemoryStream FMailStream;
  bool FLoggedIn = false;
  std::string FApopStamp;
  std::string FStatusText;
  std::string FBadGreeting;  // the first line of a greeting that was not "+OK"
  TRawMailFile FRawFile;     // the download being saved
  bool FListRefused = false;
  std::int64_t FMailSize = 0;
  int FDownloadNumber = 0;
  std::uint32_t FTimeOut = 60000;
  // The AUTH exchange of a login in progress; all of it is wiped when the login ends.
  std::unique_ptr<TSaslClient> FSasl;
  std::optional<std::string> FSaslDeferred;  // the initial response that did not fit on AUTH
  std::string FSaslError;                    // the first failure the exchange itself saw
  int FSaslRounds = 0;

  std::deque<TPendingReply> FPending;
  TPop3Framer FFramer;
  TPop3Framing FFraming;  // of the reply being framed
  std::unique_ptr<char[]> FReadBuffer;
  QTimer* FDownloadTimer = nullptr;  // child of this; a download that stops sending ends
  float FLastProgress = -1;
  int FWaitDepth = 0;
  bool FTrace = false;       // KVMAIL_DEBUG names pop3
  bool FDestroying = false;  // nobody is left to tell: no events from the destructor

  // Retriever.
  std::vector<std::string> FCapabilities;
  std::vector<TUidEntry> FUidList;
  TEmailState FCapaReturnState = ES_OperateOk;  // CAPA may come before the login
  TPop3Batch FBatch;                            // the running TOP, DELE or RETR batch
  TLoginMethod FLoginMethod = TLoginMethod::Auto;
  bool FAllowPlaintext = false;
  bool FCancelled = false;  // the user ended the operation: nothing more to report
};

}  // namespace kv
