// Unit4: TForm4, the program's one window. The user logs in to a POP3 server, picks a
// message from the mailbox list and downloads it, or opens a message file; the message
// shows in four labels, the HTML view and the attachment list.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KvAccounts.h"
#include "KvBodyDecode.h"
#include "KvEmailComponent.h"
#include "KvHeaderLabel.h"
#include "KvPlainText.h"
#include "KvStringList.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace kv {
class TKvCaFileMenu;
class TKvFindBar;
class TKvMailboxSubjects;
class TKvMailWebView;
class TKvRemoteContentBar;
class TKvStatusBar;
class TKvMIMEParser;
class TKvMimeMulPart;
struct TMailView;
struct TShowOptions;
}  // namespace kv

// The message box with an OK button; waits until the user closes it. The text is always
// plain: server replies and mail headers are not ours to render. Errors carry the warning
// icon, everything else the information icon.

class TForm4 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm4(QWidget* parent = nullptr);
  ~TForm4() override;

  // The controls, named as in the window's layout.
  QFrame* Panel1 = nullptr;
  kv::TKvMailWebView* WebBrowser1 = nullptr;
  // Above the view while the shown message's remote content is refused.
  kv::TKvRemoteContentBar* RemoteContentBar = nullptr;
  QFrame* Panel2 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  kv::TKvHeaderLabel* Label5 = nullptr;
  kv::TKvHeaderLabel* Label6 = nullptr;
  kv::TKvHeaderLabel* Label7 = nullptr;
  kv::TKvHeaderLabel* Label8 = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QComboBox* ComboBox1 = nullptr;           // connection security, beside the port
  kv::TKvCaFileMenu* CaFileMenu = nullptr;  // ComboBox1's context menu
  QLabel* Label3 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button3 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button4 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* N1 = nullptr;
  QAction* N2 = nullptr;
  kv::TKvStatusBar* StatusBar1 = nullptr;  // under WebBrowser1

  // The attachments' bytes, one per row of ListView1, in row order: a share of the message's
  // bytes with the part's body, decoded when the user saves it, and kept after the parser
  // has moved on to another message.
  std::vector<kv::TPartBytes> FAttachments;
  std::unique_ptr<kv::TKvMIMEParser> FFileParser;
  kv::TKvPop3* FPop3 = nullptr;  // child of the window
  // The subjects of ListBox1's rows, asked for in the background after the login.
  kv::TKvMailboxSubjects* Subjects = nullptr;  // child of ListBox1

  // How the window shows its message boxes; tests replace it. ErrorBox shows an error
  // through it, which the default one shows with the warning icon.
  std::function<void(const QString&)> MessageBox;
  void ErrorBox(const QString& text);
  // The file-open dialog of Button2Click; returns "" when cancelled. Tests replace it.
  std::function<QString()> ChooseFile;
  // The save dialog of "附件保存为", opened on the suggested path (the downloads folder
  // and the cleaned name); returns "" when cancelled. Tests replace it.
  std::function<QString(const QString& suggested)> ChooseSaveFile;
  // The folder dialog of "全部附件保存到…"; returns "" when cancelled. Tests replace it.
  std::function<QString()> ChooseFolder;
  // The save dialog of Ctrl+P (the shown message as PDF). Tests replace it.
  std::function<QString(const QString& suggested)> ChoosePdfFile;

  // The keyboard (KvWindowActions.cpp): the find bar under the view, Enter on the login
  // boxes and the mailbox list, the attachment menu's keys, the window's shortcuts.
  kv::TKvFindBar* FindBar = nullptr;
  void DownloadListRow(int row);
  void PopupAttachmentMenu();
  void Zoom(int step);  // +1 in, -1 out, 0 back to 100 %
  void SaveAsPdf();

  // Between runs and around a login (KvWindowSession.cpp): the [default] account and the
  // window's place, the mailbox list's menu, the password box's "记住密码".
  QMenu* MailListMenu = nullptr;
  QAction* RefreshAction = nullptr;  // "刷新"
  QAction* LogoutAction = nullptr;   // "注销"
  QAction* RememberPasswordAction = nullptr;
  // The desktop keyring (KvAccounts' functions unless replaced: tests).
  std::function<std::optional<std::string>(const kv::TKvAccount&, std::string& error)>
      ReadStoredPassword;
  std::function<bool(const kv::TKvAccount&, const std::string& password, std::string& error)>
      StorePassword;
  std::function<bool(const kv::TKvAccount&, std::string& error)> ForgetPassword;
  void RefreshClick();
  void LogoutClick();

  void FormCreate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void ResetView();
  void ClearAttachments();
  void ShowMail(kv::TKvMIMEParser& parser);
  // The last message ShowMail was given is wholly shown: labels, rows and the last piece
  // of its body in the view (which shows the body in stages; see MailFullyShown).
  bool FullyShown() const { return FFullyShown; }
  void ShowAlternative(kv::TKvMimeMulPart& part);
  void ShowRelated(kv::TKvMimeMulPart& part);
  void ListView1ContextPopup(const QPoint& mousePos, bool& handled);
  void N1Click();
  void N2Click();
  // Shows a message file as Button2Click does after its dialog.
  void OpenFile(const QString& path);
  // The same for a file parsed elsewhere (`kvmail FILE` parses it while the window starts):
  // `load` hands over the parser, or throws as LoadFromFile does.
  void OpenParsed(const std::function<std::unique_ptr<kv::TKvMIMEParser>()>& load);

  void Pop3UserLogedIn(QObject* sender);
  void Pop3ReciveSimpleData(QObject* sender, kv::TEmailState state, const std::string& data);
  void Pop3DownLoadEmail(QObject* sender, kv::TKvMIMEParser& parser);
  void Pop3Error(QObject* sender, const std::string& errMsg);
  void Pop3Progress(QObject* sender, float progress);

 signals:
  // ShowMail has set the labels and the rows and handed the body to the view.
  void MailShown();
  // The body's last piece is in the view too; once per message, never for a message that
  // another replaced before it was wholly shown.
  void MailFullyShown();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildActions();
  void BuildSessionMenus();
  void RestoreSession();
  void RememberLogin();
  bool FillRememberedPassword();  // false: the keyring failed and said so
  void RememberPasswordToggled(bool on);
  void SaveWindowPlace();
  kv::TKvAccount TypedAccount() const;
  void FillMailList();
  // One step of ShowMail's walk: the view it builds, the options it is built with and the
  // depth of the part handed to the step, as the shared walk counts it.
  struct TShowWalk {
    kv::TMailView& View;
    const kv::TShowOptions& Options;
    int Depth = 0;
  };
  void ShowAlternative(kv::TKvMimeMulPart& part, const TShowWalk& walk);
  void ShowRelated(kv::TKvMimeMulPart& part, const TShowWalk& walk);
  void ShowView(kv::TMailView& view);
  void ShowBody(kv::TMailView& view);
  void UpdateLoginButton();
  int MinimumClientWidth() const;
  // Where a save dialog starts: the downloads folder, else the home folder.
  static QString SaveFolder();

  bool FAwaitingBody = false;  // ShowMail's body is not yet wholly in the view
  bool FFullyShown = false;

  bool FLoggingIn = false;
  std::string FLoginError;            // what OnError said while a login was failing
  bool FCheckingCredentials = false;  // the failing login got as far as USER, PASS or APOP
  bool FBoxIsError = false;           // the box MessageBox is showing is ErrorBox's
  // A login's mailbox is in ListBox1; it goes when the session ends (EndSession).
  bool FOnline = false;
  bool FAccountsRefused = false;  // accounts.ini was refused at start: never written
  void EndSession(bool asked);
};
