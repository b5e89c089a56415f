#include "MailboxWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <algorithm>
#include <exception>

#include "KvAccountDialog.h"
#include "KvAccountFetch.h"
#include "KvMailWebView.h"
#include "KvMessageListModel.h"
#include "KvMessagePane.h"
#include "KvMessageWindow.h"
#include "KvNotifier.h"
#include "KvPlainText.h"
#include "KvRowText.h"
#include "KvSourceWorker.h"
#include "KvWindowSettings.h"

namespace {

// Typing pauses this long before the list follows the search field.
constexpr int kSearchDelayMs = 150;

enum TTreeRole { MailboxRole = Qt::UserRole + 1, FolderRole };

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString OneLine(const std::string& text) {
  return kv::OneLineText(text);
}

// A leading "~/" of the accounts file is the home folder.
std::string ExpandHome(const std::string& path) {
  if (path.rfind("~/", 0) == 0) return QDir::homePath().toStdString() + path.substr(1);
  return path;
}

std::unique_ptr<QSettings> PlaceFile() {
  const QString path = QString::fromStdString(kv::WindowSettingsPath());
  QDir().mkpath(QFileInfo(path).absolutePath());
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

template <class Fn>
void Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    qWarning("kvmail: %s", e.what());
  } catch (...) {
    qWarning("kvmail: unknown error");
  }
}

}  // namespace

void AddMailboxShortcut(QWidget* classic, std::function<void()> open) {
  auto* action = new QAction(classic);
  action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  action->setShortcutContext(Qt::WindowShortcut);
  classic->addAction(action);
  QObject::connect(action, &QAction::triggered, classic, [open = std::move(open)] { open(); });
}

TMailboxWindow::TMailboxWindow(TSourceFactory openSource, QWidget* parent)
    : QMainWindow(parent), FOpenSource(std::move(openSource)) {
  Confirm = [this](const QString& text) {
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), text,
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
  };
  RunAccountDialog = [](kv::TKvAccountDialog& dialog) {
    return dialog.exec() == QDialog::Accepted;
  };
  MakeFetchJob = kv::MakeAccountFetch;
  Notify = [](const QString& mailbox, int count, const QString& subject) {
    kv::NotifyNewMail(mailbox, count, subject);
  };
  FFetch = new kv::TKvBackgroundFetch(this);
  connect(FFetch, &kv::TKvBackgroundFetch::Progress, this,
          [this](qulonglong done, qulonglong total) {
            if (FFetchQuiet || FFetching < 0 || std::size_t(FFetching) >= FMailboxes.size()) return;
            Progress->setRange(0, int(std::max<qulonglong>(total, 1)));
            Progress->setValue(int(done));
            ShowStatus(tr("正在收取 %1：%2/%3")
                           .arg(FMailboxes[std::size_t(FFetching)]->name)
                           .arg(done)
                           .arg(total));
          });
  connect(FFetch, &kv::TKvBackgroundFetch::Delivered, this, [this](const QStringList& files) {
    emit MailDelivered(int(files.size()));
    Guarded([&] {
      // The fetch has stored and indexed them: the list reads the index again.
      if (FFetching == FCurrent && Source()) ReloadList();
    });
  });
  connect(FFetch, &kv::TKvBackgroundFetch::Finished, this,
          [this](bool ok, const QString& error, qulonglong fetched, bool cancelled) {
            Guarded([&] { FetchFinished(ok, error, fetched, cancelled); });
          });
  BuildControls();
  BuildActions();
  RestorePlace();
}

TMailboxWindow::~TMailboxWindow() {
  // A fetch still running is cancelled and waited for while the window is whole.
  delete FFetch;
  FFetch = nullptr;
  delete FWorker;
  FWorker = nullptr;
  for (const QPointer<QMainWindow>& window : FOpened) delete window.data();
  // The model reads from the sources: it lets go of them first.
  Model->SetSource(nullptr);
}

void TMailboxWindow::BuildControls() {
  setWindowTitle(tr("kvmail 邮箱"));
  MailboxTree = new QTreeWidget(this);
  MailboxTree->setObjectName(QStringLiteral("MailboxTree"));
  MailboxTree->setHeaderHidden(true);
  MailboxTree->setRootIsDecorated(true);

  Search = new QLineEdit(this);
  Search->setObjectName(QStringLiteral("Search"));
  Search->setPlaceholderText(tr("搜索（如 from:li 报告 is:unread）"));
  Search->setClearButtonEnabled(true);
  Model = new kv::TKvMessageListModel(this);
  List = new QTreeView(this);
  List->setObjectName(QStringLiteral("MessageList"));
  List->setModel(Model);
  List->setRootIsDecorated(false);
  List->setUniformRowHeights(true);  // 100,000 rows lay out without measuring each
  List->setAllColumnsShowFocus(true);
  List->setSelectionMode(QAbstractItemView::SingleSelection);
  List->setEditTriggers(QAbstractItemView::NoEditTriggers);
  List->header()->setSortIndicator(int(kv::TMailColumn::Date), Qt::DescendingOrder);
  List->setSortingEnabled(true);
  List->header()->setStretchLastSection(false);
  List->header()->setSectionResizeMode(int(kv::TMailColumn::Subject), QHeaderView::Stretch);
  List->setColumnWidth(int(kv::TMailColumn::From), 160);
  List->setColumnWidth(int(kv::TMailColumn::Date), 130);
  List->setColumnWidth(int(kv::TMailColumn::Size), 70);
  List->setColumnWidth(int(kv::TMailColumn::Attachment), 28);
  List->setColumnWidth(int(kv::TMailColumn::Flag), 28);

  auto* listBox = new QWidget(this);
  auto* listLayout = new QVBoxLayout(listBox);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(2);
  listLayout->addWidget(Search);
  listLayout->addWidget(List, 1);

  Preview = new kv::TKvMessagePane(this);
  ListSplitter = new QSplitter(Qt::Vertical, this);
  ListSplitter->setObjectName(QStringLiteral("ListSplitter"));
  ListSplitter->addWidget(listBox);
  ListSplitter->addWidget(Preview);
  ListSplitter->setStretchFactor(0, 2);
  ListSplitter->setStretchFactor(1, 3);
  ListSplitter->setChildrenCollapsible(false);
  MainSplitter = new QSplitter(Qt::Horizontal, this);
  MainSplitter->setObjectName(QStringLiteral("MainSplitter"));
  MainSplitter->addWidget(MailboxTree);
  MainSplitter->addWidget(ListSplitter);
  MainSplitter->setStretchFactor(0, 0);
  MainSplitter->setStretchFactor(1, 1);
  MainSplitter->setChildrenCollapsible(false);
  MainSplitter->setSizes({200, 800});
  ListSplitter->setSizes({300, 450});
  setCentralWidget(MainSplitter);

  StatusLabel = new QLabel(this);
  StatusLabel->setTextFormat(Qt::PlainText);  // server replies and file names are no markup
  Progress = new QProgressBar(this);
  Progress->setRange(0, 100);
  Progress->setMaximumWidth(160);
  Progress->hide();
  CancelButton = new QPushButton(tr("取消"), this);
  CancelButton->hide();
  connect(CancelButton, &QPushButton::clicked, this, [this] { FFetch->Cancel(); });
  statusBar()->addWidget(StatusLabel, 1);
  statusBar()->addPermanentWidget(Progress);
  statusBar()->addPermanentWidget(CancelButton);

  SearchTimer = new QTimer(this);
  SearchTimer->setSingleShot(true);
  SearchTimer->setInterval(kSearchDelayMs);
  connect(SearchTimer, &QTimer::timeout, this, [this] { SearchNow(); });
  connect(Search, &QLineEdit::textChanged, this, [this] { SearchTimer->start(); });
  connect(Model, &kv::TKvMessageListModel::QueryFailed, this,
          [this](const QString& error) { ShowStatus(error); });
  connect(MailboxTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item == nullptr) return;
    const int mailbox = item->data(0, MailboxRole).toInt();
    const auto folder = kv::TMailFolder(item->data(0, FolderRole).toInt());
    if (mailbox != FCurrent || folder != FFolder) ShowFolder(mailbox, folder);
  });
  // A row the user chose: the view makes the first row current without choosing it when it
  // gets the focus, and that one is neither shown nor marked read.
  connect(List->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { Guarded([&] { ShowCurrent(); }); });
  connect(List->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { Guarded([&] { ShowCurrent(); }); });
  connect(List, &QAbstractItemView::doubleClicked, this, [this] { OpenCurrent(); });
  // Tab goes from the search to the list, then to the message's attachments and body.
  setTabOrder(Search, List);
  setTabOrder(List, Preview->Attachments);
  setTabOrder(Preview->Attachments, Preview->View);
  List->setFocus(Qt::OtherFocusReason);
}

void TMailboxWindow::BuildActions() {
  QToolBar* bar = addToolBar(tr("邮箱"));
  bar->setObjectName(QStringLiteral("MailboxToolBar"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  const auto action = [this, bar](const QString& text, const QList<QKeySequence>& keys, auto fn) {
    auto* a = new QAction(text, this);
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    bar->addAction(a);
    connect(a, &QAction::triggered, this, fn);
    return a;
  };
  FetchAction = action(tr("收取"), {QKeySequence(Qt::Key_F5)}, [this] { Fetch(); });
  FlagAction = action(tr("标记"), {}, [this] { ToggleFlag(); });
  DeleteAction = action(tr("删除"), {}, [this] { DeleteCurrent(); });
  UndoAction = action(tr("撤销"), {QKeySequence::Undo}, [this] { Undo(); });
  ExpungeAction = action(tr("清空已删除"), {}, [this] { Expunge(); });
  bar->addSeparator();
  ThreadsAction = action(tr("按会话"), {}, [this](bool on) {
    Model->SetThreaded(on);
    List->setRootIsDecorated(on);
  });
  ThreadsAction->setCheckable(true);
  bar->addSeparator();
  AddAccountAction = action(tr("添加账户…"), {}, [this] { AddAccount(); });
  AccountSettingsAction = action(tr("账户设置…"), {}, [this] { EditAccount(); });
  UndoAction->setEnabled(false);

  // Keys of the list: they act on the list only, so that typing in the search field types.
  const auto listKey = [this](const QList<QKeySequence>& keys, auto fn) {
    for (const QKeySequence& key : keys) {
      auto* shortcut = new QShortcut(key, List, nullptr, nullptr, Qt::WidgetShortcut);
      connect(shortcut, &QShortcut::activated, this, fn);
    }
  };
  listKey({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, [this] { OpenCurrent(); });
  listKey({QKeySequence(Qt::Key_Space)}, [this] { Preview->PageDown(); });
  listKey({QKeySequence(Qt::Key_N)}, [this] { NextUnread(); });
  listKey({QKeySequence(Qt::Key_Delete)}, [this] { DeleteCurrent(); });
  listKey({QKeySequence(Qt::Key_Slash)}, [this] { FocusSearch(); });
  listKey({QKeySequence(Qt::Key_End), QKeySequence(Qt::CTRL | Qt::Key_End)},
          [this] { JumpToEnd(); });
  auto* searchKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
  connect(searchKey, &QShortcut::activated, this, [this] { FocusSearch(); });
  // Esc in the field empties it, and the list shows everything again at once.
  auto* clear =
      new QShortcut(QKeySequence(Qt::Key_Escape), Search, nullptr, nullptr, Qt::WidgetShortcut);
  connect(clear, &QShortcut::activated, this, [this] {
    Search->clear();
    SearchTimer->stop();
    SearchNow();
    List->setFocus(Qt::ShortcutFocusReason);
  });
  // Down from the field goes into the list.
  auto* down =
      new QShortcut(QKeySequence(Qt::Key_Down), Search, nullptr, nullptr, Qt::WidgetShortcut);
  connect(down, &QShortcut::activated, this, [this] {
    List->setFocus(Qt::ShortcutFocusReason);
    QModelIndex row = List->currentIndex();
    if (!row.isValid() && Model->rowCount() > 0) row = Model->index(0, 0);
    if (row.isValid())
      List->selectionModel()->setCurrentIndex(
          row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  });
  kv::AddPaneShortcuts(this, Preview);
}

void TMailboxWindow::RestorePlace() {
  resize(1100, 720);
  const std::unique_ptr<QSettings> file = PlaceFile();
  file->beginGroup(QStringLiteral("mailbox"));
  const QByteArray geometry = file->value(QStringLiteral("geometry")).toByteArray();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const QByteArray main = file->value(QStringLiteral("main-splitter")).toByteArray();
  if (!main.isEmpty()) MainSplitter->restoreState(main);
  const QByteArray list = file->value(QStringLiteral("list-splitter")).toByteArray();
  if (!list.isEmpty()) ListSplitter->restoreState(list);
  const bool threads = file->value(QStringLiteral("threads"), false).toBool();
  ThreadsAction->setChecked(threads);
  Model->SetThreaded(threads);
  List->setRootIsDecorated(threads);
}

void TMailboxWindow::SavePlace() {
  const std::unique_ptr<QSettings> file = PlaceFile();
  file->beginGroup(QStringLiteral("mailbox"));
  file->setValue(QStringLiteral("geometry"), saveGeometry());
  file->setValue(QStringLiteral("main-splitter"), MainSplitter->saveState());
  file->setValue(QStringLiteral("list-splitter"), ListSplitter->saveState());
  file->setValue(QStringLiteral("threads"), ThreadsAction->isChecked());
}

void TMailboxWindow::closeEvent(QCloseEvent* event) {
  Guarded([&] { SavePlace(); });
  event->accept();
}

bool TMailboxWindow::LoadAccounts(const QString& only) {
  FOnlyAccount = only;
  std::vector<std::string> names;
  std::string error;
  // A file others could have changed names folders and commands nobody should trust.
  if (!kv::AccountsFileTrusted(error)) {
    ShowStatus(FromUtf8(error));
    return false;
  }
  if (!kv::ListAccounts(names, error)) {
    ShowStatus(FromUtf8(error));
    return false;
  }
  bool found = only.isEmpty();
  for (const std::string& name : names) {
    if (!only.isEmpty() && FromUtf8(name) != only) continue;
    std::optional<kv::TKvAccount> account = kv::LoadAccount(name, error);
    if (!account) {
      ShowStatus(FromUtf8(error));
      continue;
    }
    found = true;
    if (account->maildir.empty()) continue;
    auto box = std::make_unique<TMailbox>();
    box->name = FromUtf8(name);
    box->maildir = ExpandHome(account->maildir);
    box->account = std::move(account);
    FMailboxes.push_back(std::move(box));
  }
  if (!found) {
    ShowStatus(tr("没有这个账户：%1").arg(only));
    return false;
  }
  FillMailboxTree();
  if (FMailboxes.empty()) ShowStatus(tr("没有设置了邮件文件夹的账户：请添加账户"));
  return true;
}

void TMailboxWindow::ReloadAccounts() {
  // The mailboxes of --maildir stay; those of accounts are read again, keeping the indexes
  // of the folders that are still there.
  std::vector<std::unique_ptr<TMailbox>> before = std::move(FMailboxes);
  FMailboxes.clear();
  const std::string current = FCurrent >= 0 && std::size_t(FCurrent) < before.size()
                                  ? before[std::size_t(FCurrent)]->maildir
                                  : std::string();
  for (auto& box : before)
    if (!box->account) FMailboxes.push_back(std::move(box));
  std::vector<std::string> names;
  std::string error;
  if (kv::AccountsFileTrusted(error) && kv::ListAccounts(names, error)) {
    for (const std::string& name : names) {
      if (!FOnlyAccount.isEmpty() && FromUtf8(name) != FOnlyAccount) continue;
      std::optional<kv::TKvAccount> account = kv::LoadAccount(name, error);
      if (!account || account->maildir.empty()) continue;
      auto box = std::make_unique<TMailbox>();
      box->name = FromUtf8(name);
      box->maildir = ExpandHome(account->maildir);
      box->account = std::move(account);
      for (auto& old : before)
        if (old && old->account && old->maildir == box->maildir)
          box->source = std::move(old->source);
      FMailboxes.push_back(std::move(box));
    }
  }
  // The list lets go of the indexes that went.
  Model->SetSource(nullptr);
  before.clear();
  FCurrent = -1;
  FillMailboxTree();
  for (std::size_t i = 0; i < FMailboxes.size(); ++i)
    if (FMailboxes[i]->maildir == current) ShowFolder(int(i), FFolder);
}

void TMailboxWindow::AddAccount() {
  kv::TKvAccountDialog dialog(std::nullopt, this);
  if (RunAccountDialog && RunAccountDialog(dialog)) {
    ReloadAccounts();
    ShowStatus(tr("账户已保存"));
  }
}

void TMailboxWindow::EditAccount() {
  if (FCurrent < 0 || std::size_t(FCurrent) >= FMailboxes.size() ||
      !FMailboxes[std::size_t(FCurrent)]->account) {
    ShowStatus(tr("此邮箱不属于任何账户"));
    return;
  }
  std::string error;
  std::optional<kv::TKvAccount> account =
      kv::LoadAccount(FMailboxes[std::size_t(FCurrent)]->account->name, error);
  if (!account) {
    ShowStatus(FromUtf8(error));
    return;
  }
  kv::TKvAccountDialog dialog(account, this);
  if (RunAccountDialog && RunAccountDialog(dialog)) {
    ReloadAccounts();
    ShowStatus(tr("账户已保存"));
  }
}

void TMailboxWindow::AddMaildir(const QString& dir) {
  auto box = std::make_unique<TMailbox>();
  box->name = QFileInfo(dir).fileName().isEmpty() ? dir : QFileInfo(dir).fileName();
  box->maildir = QFile::encodeName(dir).toStdString();
  FMailboxes.insert(FMailboxes.begin(), std::move(box));
  FillMailboxTree();
}

void TMailboxWindow::StartChecks() {
  for (QTimer* timer : FChecks) delete timer;
  FChecks.clear();
  for (std::size_t i = 0; i < FMailboxes.size(); ++i) {
    const TMailbox& box = *FMailboxes[i];
    if (!box.account || box.account->checkEveryMinutes <= 0) continue;
    auto* timer = new QTimer(this);
    timer->setInterval(box.account->checkEveryMinutes * CheckMinuteMs);
    connect(timer, &QTimer::timeout, this, [this, i] {
      // A fetch that still runs (this one's or another's) is left to finish.
      if (!FFetch->Running()) Fetch(int(i), true);
    });
    timer->start();
    FChecks.push_back(timer);
  }
}

void TMailboxWindow::Fetch(int mailbox, bool quiet) {
  if (mailbox < 0) mailbox = FCurrent;
  if (mailbox < 0 || std::size_t(mailbox) >= FMailboxes.size() || FFetch->Running()) return;
  TMailbox& box = *FMailboxes[std::size_t(mailbox)];
  if (!box.account) {
    ShowStatus(tr("此邮箱不属于任何账户，无法收取"));
    return;
  }
  std::string error;
  kv::TKvFetchJob job;
  if (MakeFetchJob) job = MakeFetchJob(*box.account, box.maildir, error);
  if (!job) {
    const QString text = tr("收取失败：") + (error.empty() ? tr("无法收取") : FromUtf8(error));
    if (!quiet || box.lastFailure != text) ShowStatus(text);
    box.lastFailure = text;
    emit FetchDone(mailbox, 0, text);
    return;
  }
  FFetching = mailbox;
  FFetchQuiet = quiet;
  FFetch->Start(std::move(job));
  if (!quiet) {
    Progress->setRange(0, 0);
    Progress->show();
    CancelButton->show();
    ShowStatus(tr("正在收取 %1…").arg(box.name));
  }
}

void TMailboxWindow::FetchFinished(bool ok, const QString& error, qulonglong fetched,
                                   bool cancelled) {
  const int mailbox = FFetching;
  FFetching = -1;
  Progress->hide();
  CancelButton->hide();
  if (mailbox < 0 || std::size_t(mailbox) >= FMailboxes.size()) return;
  TMailbox& box = *FMailboxes[std::size_t(mailbox)];
  if (mailbox == FCurrent && Source()) {
    FOrdersWanted = true;
    // The fetch indexed what it stored; a reconcile gives those messages their threads, and
    // the list follows it.
    if (FWorker && fetched > 0) {
      FWorker->Reconcile();
    } else {
      ReloadList();
    }
  }
  if (mailbox != FCurrent) {
    CountUnread(mailbox);
    UpdateCounts();
  }
  if (cancelled) {
    ShowStatus(tr("已取消"));
    emit FetchDone(mailbox, int(fetched), tr("已取消"));
    return;
  }
  if (!ok) {
    // Said once: a poll that fails the same way again keeps quiet.
    const QString text = tr("收取失败：") + error;
    if (!FFetchQuiet || box.lastFailure != text) ShowStatus(text);
    box.lastFailure = text;
    emit FetchDone(mailbox, int(fetched), text);
    return;
  }
  box.lastFailure.clear();
  if (fetched > 0) {
    QString subject;
    if (box.source) {
      std::vector<std::int64_t> ids;
      std::string ignored;
      if (box.source->Select(kv::TMailFolder::Inbox, std::string(), {}, ids, ignored) &&
          !ids.empty()) {
        const std::vector<kv::TMailSummary> rows = box.source->Summaries(std::span(ids.data(), 1));
        if (!rows.empty()) subject = OneLine(rows.front().subject);
      }
    }
    if (Notify) Notify(box.name, int(fetched), subject);
    ShowStatus(tr("%1：%2 封新邮件").arg(box.name).arg(fetched));
  } else if (!FFetchQuiet) {
    ShowStatus(tr("%1：没有新邮件").arg(box.name));
  }
  emit FetchDone(mailbox, int(fetched), QString());
}

void TMailboxWindow::FillMailboxTree() {
  const QSignalBlocker quiet(MailboxTree);
  MailboxTree->clear();
  // Every mailbox's index is opened; the counts of those not shown come once the window
  // has painted.
  for (const auto& box : FMailboxes) OpenSource(*box);
  QTimer::singleShot(0, this, [this] {
    for (std::size_t i = 0; i < FMailboxes.size(); ++i)
      if (int(i) != FCurrent && FMailboxes[i]->unread < 0) CountUnread(int(i));
    UpdateCounts();
  });
  for (std::size_t i = 0; i < FMailboxes.size(); ++i) {
    auto* top = new QTreeWidgetItem(MailboxTree);
    top->setText(0, FMailboxes[i]->name);
    top->setToolTip(0, kv::PlainToolTip(FromUtf8(FMailboxes[i]->maildir)));
    top->setData(0, MailboxRole, int(i));
    top->setData(0, FolderRole, int(kv::TMailFolder::Inbox));
    for (kv::TMailFolder folder : {kv::TMailFolder::Inbox, kv::TMailFolder::Trash}) {
      auto* item = new QTreeWidgetItem(top);
      item->setData(0, MailboxRole, int(i));
      item->setData(0, FolderRole, int(folder));
    }
    top->setExpanded(true);
  }
  UpdateCounts();
  StartChecks();
  if (!FMailboxes.empty() && FCurrent < 0) {
    MailboxTree->setCurrentItem(MailboxTree->topLevelItem(0)->child(0));
    ShowFolder(0, kv::TMailFolder::Inbox);
  }
}

void TMailboxWindow::CountUnread(int mailbox) {
  if (mailbox < 0 || std::size_t(mailbox) >= FMailboxes.size()) return;
  TMailbox& box = *FMailboxes[std::size_t(mailbox)];
  if (box.source) box.unread = box.source->UnreadCount(kv::TMailFolder::Inbox);
}

void TMailboxWindow::ReloadList(bool rowsChanged) {
  if (!FWorker) {
    Model->Reload();
    CountUnread(FCurrent);
    UpdateCounts();
    return;
  }
  FRowsChanged = FRowsChanged || rowsChanged;
  FWorker->Select(Model->Folder(), Model->Query(), Model->Sort());
}

void TMailboxWindow::UpdateCounts() {
  for (int i = 0; i < MailboxTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = MailboxTree->topLevelItem(i);
    const TMailbox& box = *FMailboxes[std::size_t(i)];
    const int unread = std::max(box.unread, 0);
    const QString suffix = unread > 0 ? QStringLiteral(" (%1)").arg(unread) : QString();
    top->setText(0, box.name + suffix);
    QFont font = top->font(0);
    font.setBold(unread > 0);
    top->setFont(0, font);
    top->child(0)->setText(0, tr("收件箱") + suffix);
    top->child(0)->setFont(0, font);
    top->child(1)->setText(0, tr("已删除"));
  }
}

kv::TKvMailSource* TMailboxWindow::Source() const {
  if (FCurrent < 0 || std::size_t(FCurrent) >= FMailboxes.size()) return nullptr;
  return FMailboxes[std::size_t(FCurrent)]->source.get();
}

bool TMailboxWindow::OpenSource(TMailbox& box) {
  if (box.source) return true;
  std::string error;
  if (FOpenSource) box.source = FOpenSource(box.maildir, error);
  if (!box.source) {
    box.error = error.empty() ? tr("无法打开邮箱索引") : FromUtf8(error);
    return false;
  }
  return true;
}

bool TMailboxWindow::ShowFolder(int mailbox, kv::TMailFolder folder) {
  if (mailbox < 0 || std::size_t(mailbox) >= FMailboxes.size()) return false;
  TMailbox& box = *FMailboxes[std::size_t(mailbox)];
  if (!OpenSource(box)) {
    ShowStatus(box.error);
    return false;
  }
  const bool another = mailbox != FCurrent;
  FCurrent = mailbox;
  FFolder = folder;
  FShownId = 0;
  Preview->Clear();
  Model->SetSource(box.source.get(), folder);
  ExpungeAction->setEnabled(folder == kv::TMailFolder::Trash);
  if (another) {
    // The index as it was is shown at once; a thread of its own brings it level with the
    // folder (what other programs changed meanwhile) and the list follows.
    delete FWorker;
    FWorker = nullptr;
    FRowsChanged = false;
    std::string error;
    if (std::unique_ptr<kv::TKvMailSource> reader = box.source->OpenAnother(error)) {
      FWorker = new kv::TKvSourceWorker(std::move(reader), this);
      connect(FWorker, &kv::TKvSourceWorker::Reconciled, this,
              [this](bool changed, const QString& error) {
                if (!error.isEmpty()) ShowStatus(error);
                FReconciled = true;
                ReloadList(changed);
              });
      connect(FWorker, &kv::TKvSourceWorker::Selected, this,
              [this](const std::vector<std::int64_t>& ids, int unread, const QString& error) {
                Guarded([&] {
                  if (!error.isEmpty()) return;  // the query was read here before; it stands
                  Model->Apply(ids, FRowsChanged);
                  FRowsChanged = false;
                  // Each column's order, read ahead for the sorts to come, once the list
                  // has settled (not for each batch of a fetch).
                  if ((FReconciled || FOrdersWanted) && !FFetch->Running())
                    FWorker->Orders(Model->Folder(), Model->Generation());
                  FOrdersWanted = false;
                  if (FReconciled) {
                    FReconciled = false;
                    emit ListReconciled();
                  }
                  if (FCurrent >= 0) FMailboxes[std::size_t(FCurrent)]->unread = unread;
                  UpdateCounts();
                });
              });
      connect(FWorker, &kv::TKvSourceWorker::OrdersRead, this,
              [this](kv::TMailFolder folder, std::uint64_t generation,
                     const std::shared_ptr<std::vector<std::vector<std::int64_t>>>& orders) {
                if (folder == Model->Folder()) Model->SetOrders(generation, std::move(*orders));
              });
      FWorker->Reconcile();
    } else {
      std::string ignored;
      bool changed = false;
      if (box.source->Reconcile(ignored, &changed) && changed) Model->Reload();
      CountUnread(mailbox);
      emit ListReconciled();
    }
  }
  UpdateCounts();
  // The tree shows where the list is.
  QTreeWidgetItem* top = MailboxTree->topLevelItem(mailbox);
  if (top && top->child(int(folder)) && MailboxTree->currentItem() != top->child(int(folder))) {
    const QSignalBlocker quiet(MailboxTree);
    MailboxTree->setCurrentItem(top->child(int(folder)));
  }
  ShowStatus(tr("%1 封邮件").arg(Model->MessageCount()));
  return true;
}

void TMailboxWindow::SearchNow() {
  if (!Source()) return;
  if (Model->SetQuery(Search->text()))
    ShowStatus(Search->text().trimmed().isEmpty() ? tr("%1 封邮件").arg(Model->MessageCount())
                                                  : tr("找到 %1 封").arg(Model->MessageCount()));
}

void TMailboxWindow::FocusSearch() {
  Search->setFocus(Qt::ShortcutFocusReason);
  Search->selectAll();
}

void TMailboxWindow::JumpToEnd() {
  Model->FetchAll();
  const int last = Model->rowCount() - 1;
  if (last < 0) return;
  List->setCurrentIndex(Model->index(last, 0));
  List->scrollToBottom();
}

void TMailboxWindow::ShowStatus(const QString& text) {
  StatusLabel->setText(text);
  emit StatusShown(text);
}

QString TMailboxWindow::StatusText() const {
  return StatusLabel->text();
}

std::vector<QMainWindow*> TMailboxWindow::OpenedWindows() const {
  std::vector<QMainWindow*> windows;
  for (const QPointer<QMainWindow>& window : FOpened)
    if (window) windows.push_back(window.data());
  return windows;
}

bool TMailboxWindow::SetFlag(std::int64_t id, char flag, bool on) {
  kv::TKvMailSource* source = Source();
  if (!source) return false;
  std::string error;
  if (!source->SetFlag(id, flag, on, error)) {
    ShowStatus(FromUtf8(error));
    // The file may be gone (another program): the list follows the Maildir again.
    std::string ignored;
    if (source->Reconcile(ignored)) Model->Reload();
    CountUnread(FCurrent);
    return false;
  }
  const std::vector<kv::TMailSummary> rows = source->Summaries(std::span(&id, 1));
  if (!rows.empty()) Model->RowChanged(rows.front());
  CountUnread(FCurrent);
  UpdateCounts();
  return true;
}

void TMailboxWindow::ShowCurrent() {
  const QModelIndex current = List->currentIndex();
  if (!List->selectionModel()->isSelected(current.siblingAtColumn(0)) &&
      !List->selectionModel()->isRowSelected(current.row(), current.parent()))
    return;
  const kv::TMailSummary* row = Model->SummaryAt(current);
  kv::TKvMailSource* source = Source();
  if (row == nullptr || source == nullptr) {
    return;
  }
  const std::int64_t id = row->id;
  if (id == FShownId) return;
  const QString path = QDir(FromUtf8(source->Maildir())).filePath(FromUtf8(row->file));
  const bool unread = row->Unread();
  QString error;
  if (!Preview->ShowFile(path, error)) {
    ShowStatus(error);
    FShownId = 0;
    // Another program may have renamed or removed it: the list follows the folder again.
    if (FWorker) FWorker->Reconcile();
    return;
  }
  FShownId = id;
  emit PreviewShown(qint64(id));
  if (unread) SetFlag(id, 'S', true);
}

void TMailboxWindow::OpenCurrent() {
  const kv::TMailSummary* row = Model->SummaryAt(List->currentIndex());
  kv::TKvMailSource* source = Source();
  if (row == nullptr || source == nullptr) return;
  const QString path = QDir(FromUtf8(source->Maildir())).filePath(FromUtf8(row->file));
  auto* window = new kv::TKvMessageWindow(nullptr);
  QString error;
  if (!window->Open(path, error)) {
    delete window;
    ShowStatus(error);
    return;
  }
  FOpened.emplace_back(window);
  window->show();
  if (row->Unread()) SetFlag(row->id, 'S', true);
}

void TMailboxWindow::ToggleFlag() {
  const kv::TMailSummary* row = Model->SummaryAt(List->currentIndex());
  if (row == nullptr) return;
  SetFlag(row->id, 'F', !row->Flagged());
}

void TMailboxWindow::DeleteCurrent() {
  const kv::TMailSummary* row = Model->SummaryAt(List->currentIndex());
  if (row == nullptr) return;
  const std::int64_t id = row->id;
  // In 已删除 Delete gives the message back, as Ctrl+Z would.
  const bool restore = FFolder == kv::TMailFolder::Trash;
  if (!SetFlag(id, 'T', !restore)) return;
  if (!restore) {
    FUndo.push_back({FCurrent, id});
    UndoAction->setEnabled(true);
    ShowStatus(tr("已移到“已删除”（Ctrl+Z 撤销）"));
  }
}

void TMailboxWindow::Undo() {
  if (FUndo.empty()) return;
  const TUndo last = FUndo.back();
  FUndo.pop_back();
  UndoAction->setEnabled(!FUndo.empty());
  if (last.mailbox != FCurrent) ShowFolder(last.mailbox, FFolder);
  kv::TKvMailSource* source = Source();
  if (!source) return;
  std::string error;
  if (!source->SetFlag(last.id, 'T', false, error)) {
    ShowStatus(FromUtf8(error));
    return;
  }
  // The message comes back where the list's order puts it.
  Model->Reload();
  const QModelIndex back = Model->IndexOfId(last.id);
  if (back.isValid()) List->setCurrentIndex(back);
  CountUnread(FCurrent);
  UpdateCounts();
  ShowStatus(tr("已撤销删除"));
}

void TMailboxWindow::Expunge() {
  kv::TKvMailSource* source = Source();
  if (!source) return;
  std::vector<std::int64_t> trashed;
  std::string error;
  if (!source->Select(kv::TMailFolder::Trash, std::string(), {}, trashed, error)) {
    ShowStatus(FromUtf8(error));
    return;
  }
  if (trashed.empty()) {
    ShowStatus(tr("“已删除”是空的"));
    return;
  }
  if (Confirm &&
      !Confirm(
          tr("永久删除“已删除”中的 %1 封邮件？邮件文件将从磁盘上删除，服务器上的邮件不受影响。")
              .arg(trashed.size())))
    return;
  std::size_t removed = 0;
  if (!source->Expunge(removed, error)) {
    ShowStatus(FromUtf8(error));
    return;
  }
  // What was removed cannot come back.
  std::erase_if(FUndo, [this](const TUndo& undo) { return undo.mailbox == FCurrent; });
  UndoAction->setEnabled(!FUndo.empty());
  Preview->Clear();
  FShownId = 0;
  Model->Removed(trashed);
  Model->Reload();
  CountUnread(FCurrent);
  UpdateCounts();
  ShowStatus(tr("已永久删除 %1 封邮件").arg(removed));
}

void TMailboxWindow::NextUnread() {
  const QModelIndex next = Model->NextUnread(List->currentIndex());
  if (!next.isValid()) {
    ShowStatus(tr("没有未读邮件"));
    return;
  }
  if (next.parent().isValid()) List->expand(next.parent());
  List->setCurrentIndex(next);
  List->scrollTo(next);
}
