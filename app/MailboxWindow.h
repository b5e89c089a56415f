// TMailboxWindow: the synced mail of the accounts, beside the classic dialog. Left, the
// mailboxes (each account of accounts.ini with a Maildir, and a folder given with
// --maildir), each with 收件箱 and 已删除; in the middle the search field over the message
// list; below it the selected message, shown as the classic window shows one.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KvAccounts.h"
#include "KvBackgroundFetch.h"
#include "KvMailSource.h"

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {
class TKvAccountDialog;
class TKvSourceWorker;
class TKvMessageListModel;
class TKvMessagePane;
}  // namespace kv

// Ctrl+M on `classic` (the classic dialog) calls `open`.
void AddMailboxShortcut(QWidget* classic, std::function<void()> open);

class TMailboxWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Opens the index of a Maildir; nullptr with `error` one sentence when it cannot.
  using TSourceFactory = std::function<std::unique_ptr<kv::TKvMailSource>(
      const std::string& maildir, std::string& error)>;

  struct TMailbox {
    QString name;  // the account's, or the folder's for --maildir
    std::string maildir;
    std::optional<kv::TKvAccount> account;
    std::unique_ptr<kv::TKvMailSource> source;  // opened when first shown
    QString error;                              // why it could not be opened
    QString lastFailure;                        // of its last fetch, said once
    int unread = -1;                            // in 收件箱; -1 not yet counted
  };

  // The fetch of an account's mail into its Maildir, to run on a thread of its own; empty
  // with `error` when the account cannot be fetched (no password).
  using TFetchFactory = std::function<kv::TKvFetchJob(
      const kv::TKvAccount& account, const std::string& maildir, std::string& error)>;

  explicit TMailboxWindow(TSourceFactory openSource = {}, QWidget* parent = nullptr);
  ~TMailboxWindow() override;

  // The accounts of accounts.ini that have a Maildir (only `only` when not empty); false
  // with the reason in the status bar when the file cannot be read or `only` is not there.
  bool LoadAccounts(const QString& only = {});
  // The accounts read again after the dialog changed them; the open indexes stay open.
  void ReloadAccounts();
  // A Maildir of its own (--maildir), shown first.
  void AddMaildir(const QString& dir);
  // Shows the folder of the mailbox; false when its index cannot be opened (said in the
  // status bar).
  bool ShowFolder(int mailbox, kv::TMailFolder folder);
  int CurrentMailbox() const { return FCurrent; }
  // The message in the preview; 0 for none.
  std::int64_t ShownId() const { return FShownId; }
  const std::vector<std::unique_ptr<TMailbox>>& Mailboxes() const { return FMailboxes; }

  // The selected message: shown below the list and marked read.
  void ShowCurrent();
  void OpenCurrent();  // in a window of its own
  void ToggleFlag();   // 标记
  void DeleteCurrent();
  void Undo();
  void Expunge();  // 清空已删除
  void NextUnread();
  void FocusSearch();
  // 收取 (F5): the current mailbox, or `mailbox`, fetched in the background. A check of
  // check-every (`quiet`) shows no progress and says a failure the poll before said already
  // no more.
  void Fetch(int mailbox = -1, bool quiet = false);
  bool Fetching() const { return FFetch->Running(); }
  QString StatusText() const;
  void ShowStatus(const QString& text);

  QTreeWidget* MailboxTree = nullptr;
  QLineEdit* Search = nullptr;
  QTreeView* List = nullptr;
  kv::TKvMessageListModel* Model = nullptr;
  kv::TKvMessagePane* Preview = nullptr;
  QSplitter* MainSplitter = nullptr;  // mailboxes | list and preview
  QSplitter* ListSplitter = nullptr;  // list over preview
  QTimer* SearchTimer = nullptr;
  QLabel* StatusLabel = nullptr;
  QProgressBar* Progress = nullptr;
  QPushButton* CancelButton = nullptr;
  QAction* FetchAction = nullptr;
  QAction* FlagAction = nullptr;
  QAction* DeleteAction = nullptr;
  QAction* UndoAction = nullptr;
  QAction* ExpungeAction = nullptr;
  QAction* ThreadsAction = nullptr;
  QAction* AddAccountAction = nullptr;
  QAction* AccountSettingsAction = nullptr;

  TFetchFactory MakeFetchJob;  // kv::MakeAccountFetch unless replaced (tests)
  // How a new-mail notification is sent (kv::NotifyNewMail unless replaced).
  std::function<void(const QString& mailbox, int count, const QString& subject)> Notify;
  // A minute of check-every, in milliseconds (tests make it short).
  int CheckMinuteMs = 60000;

  // The one confirmation of 清空已删除; tests replace it.
  std::function<bool(const QString&)> Confirm;
  // Runs the account dialog; true when it saved. Tests replace it.
  std::function<bool(kv::TKvAccountDialog&)> RunAccountDialog;
  // 添加账户… and 账户设置… (the current mailbox's account).
  void AddAccount();
  void EditAccount();
  // Where the message windows opened with Enter go (tests read them).
  std::vector<QMainWindow*> OpenedWindows() const;

 signals:
  // The message of `id` is in the preview (its labels and rows set).
  void PreviewShown(qint64 id);
  // The list follows the folder again after the reconcile that opening it began.
  void ListReconciled();
  // The status bar says `text` (once per saying).
  void StatusShown(const QString& text);
  // A fetch has stored `count` more messages (told a few times a second while it runs).
  void MailDelivered(int count);
  // A fetch ended: `fetched` new messages, or the failure the status bar shows.
  void FetchDone(int mailbox, int fetched, const QString& error);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildActions();
  void RestorePlace();
  void SavePlace();
  bool OpenSource(TMailbox& box);
  void FillMailboxTree();
  void UpdateCounts();  // the tree shows the counts known
  void CountUnread(int mailbox);
  // The list read again: on the worker's thread when there is one, else here.
  void ReloadList(bool rowsChanged = false);
  void SearchNow();
  void JumpToEnd();
  bool SetFlag(std::int64_t id, char flag, bool on);
  kv::TKvMailSource* Source() const;

  struct TUndo {
    int mailbox;
    std::int64_t id;
  };

  TSourceFactory FOpenSource;
  std::vector<std::unique_ptr<TMailbox>> FMailboxes;
  QString FOnlyAccount;
  int FCurrent = -1;
  kv::TMailFolder FFolder = kv::TMailFolder::Inbox;
  std::int64_t FShownId = 0;
  std::vector<TUndo> FUndo;
  std::vector<QPointer<QMainWindow>> FOpened;
  kv::TKvBackgroundFetch* FFetch = nullptr;
  kv::TKvSourceWorker* FWorker = nullptr;  // for the current mailbox
  bool FRowsChanged = false;               // the list's pending reload follows a reconcile
  bool FReconciled = false;                // the next list read follows a reconcile
  bool FOrdersWanted = false;  // after the next list read the columns' orders are read ahead
  int FFetching = -1;          // the mailbox being fetched
  bool FFetchQuiet = false;
  std::vector<QTimer*> FChecks;  // one per mailbox with check-every
  void FetchFinished(bool ok, const QString& error, qulonglong fetched, bool cancelled);
  void StartChecks();
};
