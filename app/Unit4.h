// Unit4: TForm4, the program's one window. The user logs in to a POP3 server, picks a
// message from the mailbox list and downloads it, or opens a message file; the message
// shows in four labels, the HTML view and the attachment list.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvEmailComponent.h"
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
class TKvMailWebView;
class TKvRemoteContentBar;
class TKvMIMEParser;
class TKvMimeMulPart;
struct TMailView;
}  // namespace kv

// The information box with an OK button; waits until the user closes it. The text is
// always plain: server replies and mail headers are not ours to render.
void ShowMessageBox(QWidget* parent, const QString& text);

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
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QComboBox* ComboBox1 = nullptr;  // connection security, beside the port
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

  // Copies of the attachments' data, one per row of ListView1, in row order.
  std::vector<std::unique_ptr<kv::TMemoryStream>> FAttachments;
  std::unique_ptr<kv::TKvMIMEParser> FFileParser;
  kv::TKvPop3* FPop3 = nullptr;  // child of the window

  // How the window shows its message boxes; tests replace it.
  std::function<void(const QString&)> MessageBox;
  // The file-open dialog of Button2Click; returns "" when cancelled. Tests replace it.
  std::function<QString()> ChooseFile;
  // The save dialog of "附件保存为", opened on the suggested path (the downloads folder
  // and the cleaned name); returns "" when cancelled. Tests replace it.
  std::function<QString(const QString& suggested)> ChooseSaveFile;
  // The folder dialog of "全部附件保存到…"; returns "" when cancelled. Tests replace it.
  std::function<QString()> ChooseFolder;

  void FormCreate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void ResetView();
  void ClearAttachments();
  void ShowMail(kv::TKvMIMEParser& parser);
  void ShowAlternative(kv::TKvMimeMulPart& part);
  void ShowRelated(kv::TKvMimeMulPart& part);
  void ListView1ContextPopup(const QPoint& mousePos, bool& handled);
  void N1Click();
  void N2Click();
  // Shows a message file as Button2Click does after its dialog (`kvmail FILE`).
  void OpenFile(const QString& path);

  void Pop3UserLogedIn(QObject* sender);
  void Pop3ReciveSimpleData(QObject* sender, kv::TEmailState state, const std::string& data);
  void Pop3DownLoadEmail(QObject* sender, kv::TKvMIMEParser& parser);
  void Pop3Error(QObject* sender, const std::string& errMsg);
  void Pop3Progress(QObject* sender, float progress);

 signals:
  // ShowMail has set the labels, the body and the rows.
  void MailShown();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void ShowView(const kv::TMailView& view);
  void ShowBody(const kv::TMailView& view);
  void UpdateLoginButton();
  // Where a save dialog starts: the downloads folder, else the home folder.
  static QString SaveFolder();

  // The view ShowMail is building; ShowAlternative and ShowRelated add to it.
  kv::TMailView* FShowing = nullptr;
  int FShowingDepth = 0;  // of the part handed to a step, as the shared walk counts it

  bool FLoggingIn = false;
  std::string FLoginError;  // what OnError said while a login was failing
};
