// Unit KvEmailComponent: the POP3 client component. Blocking-style operations over an
// asynchronous socket; replies are handled in SocketRead, one handler per command.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "KvPlatform.h"
#include "KvPop3Framing.h"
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

// Where a download is saved unless the owner says otherwise (TKvPop3::RawFilePath).
inline constexpr char kDefaultRawFilePath[] = "test.mht";

using TReciveSimpleDataEvent =
    std::function<void(QObject* Sender, TEmailState State, const std::string& ReciveData)>;
using TDownLoadEmailEvent = std::function<void(QObject* Sender, TKvMIMEParser& EmailStreamParser)>;
using TProgressEvent = std::function<void(QObject* Sender, float Progress)>;
using TErrorEvent = std::function<void(QObject* Sender, const std::string& ErrMsg)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TStateChangedEvent = std::function<void(QObject* Sender, TEmailState State)>;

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
  int MailCount() const;
  const TStringList& MailList() const { return FMailList; }

  TEmailState State() const { return FState; }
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
  const std::string& RawFileSaved() const { return FRawFileSaved; }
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
  // nothing. Always a new file of mode 0600, renamed into place.
  const std::string& RawFilePath() const { return FRawFilePath; }
  void SetRawFilePath(std::string path) { FRawFilePath = std::move(path); }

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
  // What one command sent (or the greeting) waits for. Replies come in the order the
  // commands went out, so the front of the queue is the reply being read.
  enum class TCommandKind : std::uint8_t {
    Greeting,
    User,
    Apop,
    Pass,
    Stls,
    TlsHandshake,  // no reply: the handshake after the STLS answer
    Noop,
    List,
    Retr,
    Quit,  // any data at all answers it
  };
  struct TPendingReply {
    TCommandKind Kind = TCommandKind::Greeting;
    bool MultiLine = false;
    bool ToMailList = false;  // LIST of a refresh: the reply becomes the mailbox list
  };

  void SetState(TEmailState state);
  void Trace(std::string_view line) const;
  bool Awaiting(TCommandKind kind) const;
  void SocketRead();
  void SocketDisconnected();
  void SocketError(const std::string& text);
  void SendRequest(TPendingReply reply, const std::string& text);
  void SendList(int number, bool toMailList);
  void StartReply(const TPendingReply& reply);
  void HandleFrame(TPop3FrameStatus status);
  void TraceReply() const;
  void HandleGreeting();
  void HandleUserReply();
  void HandlePassReply();
  void HandleStlsReply();
  void HandleHelloReply();
  void HandleListReply(const TPendingReply& reply);
  void BuildMailList();
  void HandleDownload();
  void CompleteDownload();
  std::string SaveMailFile();
  void ReportProgress(bool complete);
  void DownloadTimedOut();
  bool ReportsOwnErrors() const;
  void FailConnection(const std::string& text, bool raiseError);
  void CloseConnection();
  // The wait: true when `waiting` stopped holding; on time-out the connection is closed,
  // OnError raised and false returned.
  template <class Pred>
  bool Wait(Pred waiting, const char* timeOutText);
  bool StartTlsOnLogin();
  void LoginFailed();
  // A failed NOOP leaves the connection sound: reported, then idle again.
  void NoopFailed();
  void RaiseError();
  template <class Fn>
  bool Guarded(Fn&& fn);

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
  std::string FRawFilePath = kDefaultRawFilePath;
  std::string FRawFileSaved;
  bool FListRefused = false;
  std::int64_t FMailSize = 0;
  std::uint32_t FTimeOut = 60000;

  std::deque<TPendingReply> FPending;
  TPop3Framer FFramer;
  std::unique_ptr<char[]> FReadBuffer;
  QTimer* FDownloadTimer = nullptr;  // child of this; a download that stops sending ends
  float FLastProgress = -1;
  int FWaitDepth = 0;
  bool FTrace = false;       // KVMAIL_DEBUG names pop3
  bool FDestroying = false;  // nobody is left to tell: no events from the destructor
};

}  // namespace kv
