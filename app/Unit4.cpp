#include "Unit4.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "KvAttachmentFile.h"
#include "KvCaFileMenu.h"
#include "KvHeaderLabel.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvMailWebView.h"
#include "KvMailboxSubjects.h"
#include "KvMessagePane.h"
#include "KvPlainText.h"
#include "KvPlatform.h"
#include "KvRemoteContentBar.h"
#include "KvStatusBar.h"
#include "KvWindowText.h"

using kv::FromUtf8;

namespace {

// No exception may leave a Qt event handler: hand it to the default error display,
// and the program goes on.
template <class Fn>
void Guarded(Fn&& fn) {
  kv::RunGuarded(std::forward<Fn>(fn));
}

// List box rows 13 pixels high.
class TItemHeight13 : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(13);
    return size;
  }
};

QFrame* MakePanel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  return panel;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, int width, int height) {
  auto* label = new QLabel(text, parent);
  kv::MakePlain(label);
  label->setGeometry(left, top, width, height);
  return label;
}

kv::TKvHeaderLabel* MakeHeaderLabel(QWidget* parent, const QString& text, int left, int top,
                                    int width, int height) {
  auto* label = new kv::TKvHeaderLabel(text, parent);
  label->setGeometry(left, top, width, height);
  return label;
}

// The window waits for the keyring in a nested loop; a locked one must not hold it long.
constexpr int kKeyringTimeoutMs = 15000;

// The window keeps its rows past the parser's next message: they share the parts' bytes.
// A big HTML text is read into the page as it goes in (it shares the message's bytes too).
const kv::TShowOptions kWindowShow{
    .CopyData = false, .ShareData = true, .HtmlReaderFrom = kv::kBigPieceBytes};

// Only "无" is a word; the modes' names are the same in every language.
const char* const kTlsNames[] = {QT_TRANSLATE_NOOP("TForm4", "无"), "STARTTLS", "SSL/TLS"};

}  // namespace

TForm4::TForm4(QWidget* parent) : QMainWindow(parent) {
  MessageBox = [this](const QString& text) { ShowMessageBox(this, text, FBoxIsError); };
  ChooseFile = [this] { return QFileDialog::getOpenFileName(this); };
  // The dialog asks before it replaces a file.
  ChooseSaveFile = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QString(), suggested);
  };
  ChooseFolder = [this] {
    return QFileDialog::getExistingDirectory(this, QString(), SaveFolder());
  };
  ChoosePdfFile = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QString(), suggested, QStringLiteral("PDF (*.pdf)"));
  };
  ReadStoredPassword = [](const kv::TKvAccount& account, std::string& error) {
    return kv::ReadKeyringPassword(account, error, kKeyringTimeoutMs);
  };
  StorePassword = [](const kv::TKvAccount& account, const std::string& password,
                     std::string& error) {
    return kv::StoreKeyringPassword(account, password, error, kKeyringTimeoutMs);
  };
  ForgetPassword = [](const kv::TKvAccount& account, std::string& error) {
    return kv::DeleteKeyringPassword(account, error, kKeyringTimeoutMs);
  };
  BuildControls();
  FormCreate();
  RestoreSession();
}

TForm4::~TForm4() {
  // The component logs out as it goes, pumping events; let it do so while the window is
  // still whole, and with no handler left to call back into it.
  FPop3->OnStateChanged = nullptr;
  Subjects->Stop();
  FPop3->OnTop = nullptr;
  FPop3->OnBeginDownLoadEmail = nullptr;
  FPop3->OnUserLogedIn = nullptr;
  FPop3->OnReciveSimpleData = nullptr;
  FPop3->OnDownLoadEmail = nullptr;
  FPop3->OnError = nullptr;
  FPop3->OnProgress = nullptr;
  StatusBar1->SetComponent(nullptr);
  disconnect(WebBrowser1, nullptr, this, nullptr);  // its children go after this window's part
  FPop3->setParent(nullptr);
  std::unique_ptr<kv::TKvPop3> pop3(FPop3);
  FPop3 = nullptr;
}

void TForm4::BuildControls() {
  setWindowTitle(QStringLiteral("Form4"));
  // Tahoma where it exists, else the platform's family; 11 pixels high either way, so the
  // texts fit the fixed sizes of the layout.
  QFont font = this->font();
  if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) font.setFamily(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);
  auto* client = new QWidget(this);
  client->setBackgroundRole(QPalette::Button);
  client->setAutoFillBackground(true);
  setCentralWidget(client);

  // The aligned controls go into layouts (top, client, left, right); the others keep the
  // positions of the layout, relative to their panel.
  Panel1 = MakePanel(client);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(169);
  WebBrowser1 = new kv::TKvMailWebView(client);
  WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
  auto* clientLayout = new QVBoxLayout(client);
  clientLayout->setContentsMargins(0, 0, 0, 0);
  clientLayout->setSpacing(0);
  RemoteContentBar = new kv::TKvRemoteContentBar(WebBrowser1, client);
  clientLayout->addWidget(Panel1);
  clientLayout->addWidget(RemoteContentBar);
  clientLayout->addWidget(WebBrowser1, 1);
  StatusBar1 = new kv::TKvStatusBar(this);
  clientLayout->addWidget(StatusBar1);

  Panel2 = MakePanel(Panel1);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFixedHeight(64);
  ListBox1 = new QListWidget(Panel1);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setFixedWidth(161);
  ListBox1->setItemDelegate(new TItemHeight13(ListBox1));
  ListView1 = new QTreeWidget(Panel1);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setFixedWidth(404);
  ListView1->setRootIsDecorated(false);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setHeaderLabels({tr("附件名称"), tr("文件名称"), tr("大小")});
  ListView1->header()->setStretchLastSection(false);
  ListView1->setColumnWidth(0, 150);
  ListView1->setColumnWidth(1, 150);
  ListView1->setColumnWidth(2, 100);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* panel1Layout = new QVBoxLayout(Panel1);
  panel1Layout->setContentsMargins(0, 0, 0, 0);  // the frame's 1 pixel stays around
  panel1Layout->setSpacing(0);
  panel1Layout->addWidget(Panel2);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(ListBox1);
  row->addStretch(1);
  row->addWidget(ListView1);
  panel1Layout->addLayout(row, 1);

  Label5 = MakeHeaderLabel(Panel1, QStringLiteral("From"), 168, 72, 24, 13);
  Label6 = MakeHeaderLabel(Panel1, QStringLiteral("To"), 168, 91, 12, 13);
  Label7 = MakeHeaderLabel(Panel1, QStringLiteral("Date:"), 168, 109, 27, 13);
  Label8 = MakeHeaderLabel(Panel1, tr("标题"), 168, 128, 24, 13);
  // Long header texts stop before the attachment list, with "…".
  for (kv::TKvHeaderLabel* label : {Label5, Label6, Label7, Label8})
    label->SetRightLimit(ListView1);

  Label1 = MakeLabel(Panel2, tr("接收服务器"), 24, 16, 60, 13);
  Edit1 = new QLineEdit(QStringLiteral("localhost"), Panel2);
  Edit1->setGeometry(88, 11, 73, 21);
  Label2 = MakeLabel(Panel2, tr("端口"), 24, 40, 24, 13);
  Edit2 = new QLineEdit(QStringLiteral("110"), Panel2);
  Edit2->setGeometry(88, 35, 73, 21);
  Label3 = MakeLabel(Panel2, tr("用户"), 179, 13, 24, 13);
  Edit3 = new QLineEdit(Panel2);
  Edit3->setGeometry(243, 8, 145, 21);
  Label4 = MakeLabel(Panel2, tr("密码"), 179, 40, 24, 13);
  Edit4 = new QLineEdit(Panel2);
  Edit4->setGeometry(243, 35, 145, 21);
  Edit4->setEchoMode(QLineEdit::Password);
  Edit4->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  // A caption longer than its place (in English) widens into the gap before its box.
  for (QLabel* label : {Label1, Label2, Label3, Label4})
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
  Button1 = new QPushButton(tr("登录"), Panel2);
  Button1->setGeometry(394, 6, 75, 25);
  Button3 = new QPushButton(tr("接收指定邮件"), Panel2);
  Button3->setGeometry(394, 35, 75, 25);
  Button3->setEnabled(false);  // until a login has brought a mailbox
  ProgressBar1 = new QProgressBar(Panel2);
  ProgressBar1->setGeometry(475, 8, 238, 17);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  Button2 = new QPushButton(tr("直接解析邮件文件"), Panel2);
  Button2->setGeometry(475, 33, 110, 25);
  Button4 = new QPushButton(QStringLiteral("Button4"), Panel2);
  Button4->setGeometry(608, 31, 75, 25);
  // The panel has no free room next to the port box; the selector sits at the end of
  // the button row instead.
  ComboBox1 = new QComboBox(Panel2);
  for (int i = 0; i < 3; ++i) ComboBox1->addItem(tr(kTlsNames[i]), i);
  // As wide as its longest text in the window's language ("STARTTLS" was cut at 72), still
  // ending where the layout ends it: Button4 moves left into the gap after Button2 to make
  // room, and only a selector wider than that gap allows widens the window.
  const int selector = std::max(72, ComboBox1->sizeHint().width());
  const int selectorLeft = std::max(688 + 72 - selector, 590 + 75 + 5);
  ComboBox1->setGeometry(selectorLeft, 33, selector, 21);
  Button4->move(std::min(608, selectorLeft - 5 - 75), 31);
  CaFileMenu = new kv::TKvCaFileMenu(ComboBox1);  // and the tooltip

  const std::pair<QObject*, const char*> names[] = {
      {Label1, "Label1"},
      {Label2, "Label2"},
      {Label3, "Label3"},
      {Label4, "Label4"},
      {Label5, "Label5"},
      {Label6, "Label6"},
      {Label7, "Label7"},
      {Label8, "Label8"},
      {Edit1, "Edit1"},
      {Edit2, "Edit2"},
      {Edit3, "Edit3"},
      {Edit4, "Edit4"},
      {Button1, "Button1"},
      {Button2, "Button2"},
      {Button3, "Button3"},
      {Button4, "Button4"},
      {ProgressBar1, "ProgressBar1"},
      {ComboBox1, "ComboBox1"},
  };
  for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  N1 = PopupMenu1->addAction(tr("附件保存为"));
  N1->setObjectName(QStringLiteral("N1"));
  N2 = PopupMenu1->addAction(tr("全部附件保存到…"));
  N2->setObjectName(QStringLiteral("N2"));

  // Tab order: the login as it is filled in (server, port, user, password, 登录, 接收指定邮件),
  // Panel2's other controls, the list box, the list view, then the view; the focus starts in
  // the user box.
  QWidget* const order[] = {Edit1,   Edit2,   Edit3,     Edit4,    Button1,   Button3,
                            Button2, Button4, ComboBox1, ListBox1, ListView1, WebBrowser1};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  Edit3->setFocus(Qt::OtherFocusReason);

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(N1, &QAction::triggered, this, [this] { N1Click(); });
  connect(N2, &QAction::triggered, this, [this] { N2Click(); });
  connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    bool handled = false;
    ListView1ContextPopup(pos, handled);
    if (!handled) PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
  });
  connect(WebBrowser1, &kv::TKvMailWebView::BodyReplaced, this, [this] {
    if (!FAwaitingBody) return;
    FAwaitingBody = false;
    FFullyShown = true;
    emit MailFullyShown();
  });
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The usual ports go with the mode, unless the user typed another one.
    const QString port = Edit2->text().trimmed();
    if (index == int(kv::TTlsMode::Implicit) && port == u"110")
      Edit2->setText(QStringLiteral("995"));
    if (index != int(kv::TTlsMode::Implicit) && port == u"995")
      Edit2->setText(QStringLiteral("110"));
  });

  BuildActions();
  BuildSessionMenus();
  // Every control of the top panel stays in view.
  client->setMinimumWidth(MinimumClientWidth());
  resize(765, 462);
  move(0, 0);
}

int TForm4::MinimumClientWidth() const {
  int right = 0;
  for (const QWidget* child : Panel2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    right = std::max(right, child->geometry().right() + 1);
  const int frame = Panel1->frameWidth() + Panel2->frameWidth();
  return std::max(Panel2->x() + right + frame, ListBox1->width() + ListView1->width() + 2 * frame);
}

void TForm4::FormCreate() {
  FAttachments.clear();
  FFileParser = std::make_unique<kv::TKvMIMEParser>();
  // WebBrowser1 has started on about:blank as it was made.
  FPop3 = new kv::TKvPop3(this);
  FPop3->OnBeginDownLoadEmail = [this](QObject*) { Guarded([&] { ResetView(); }); };
  FPop3->OnUserLogedIn = [this](QObject* sender) { Pop3UserLogedIn(sender); };
  FPop3->OnReciveSimpleData = [this](QObject* sender, kv::TEmailState state,
                                     const std::string& data) {
    Pop3ReciveSimpleData(sender, state, data);
  };
  FPop3->OnDownLoadEmail = [this](QObject* sender, kv::TKvMIMEParser& parser) {
    Pop3DownLoadEmail(sender, parser);
  };
  FPop3->OnError = [this](QObject* sender, const std::string& errMsg) {
    Pop3Error(sender, errMsg);
  };
  FPop3->OnProgress = [this](QObject* sender, float progress) { Pop3Progress(sender, progress); };
  // A new login is possible whenever the component is no longer logged in and connected.
  // The status bar says what the user asked for, not the background's subjects.
  Subjects = new kv::TKvMailboxSubjects(ListBox1, FPop3);
  FPop3->OnStateChanged = [this](QObject*, kv::TEmailState state) {
    Guarded([&] {
      UpdateLoginButton();
      if (FLoggingIn && (state == kv::ES_CheckUser || state == kv::ES_CheckPwd))
        FCheckingCredentials = true;
      if (!Subjects->StateChanged(state)) StatusBar1->StateChanged(state);
      // A cancel or a lost connection ends the session the user did not end himself.
      if (FOnline && !(FPop3->LoggedIn() && FPop3->Connected())) EndSession(false);
    });
  };
  StatusBar1->SetComponent(FPop3);
}

void TForm4::FormClose() {
  SaveWindowPlace();
  FFileParser.reset();
  ClearAttachments();
}

void TForm4::closeEvent(QCloseEvent* event) {
  // A wait in progress would keep the program alive until its time-out.
  Guarded([&] { FPop3->Cancel(); });
  Guarded([&] { FormClose(); });
  event->accept();
}

void TForm4::ErrorBox(const QString& text) {
  const bool outer = FBoxIsError;
  FBoxIsError = true;
  struct TRestore {
    bool& flag;
    bool value;
    ~TRestore() { flag = value; }
  } restore{FBoxIsError, outer};
  MessageBox(text);
}

// A window that is not logged in has an empty list and nothing to receive. `asked`: the user
// logged out; otherwise the bar asks for a new login.
void TForm4::EndSession(bool asked) {
  FOnline = false;
  ListBox1->clear();
  Button3->setEnabled(false);
  ProgressBar1->setValue(0);
  if (!asked) StatusBar1->SetNote(tr("请重新登录"));
}

void TForm4::UpdateLoginButton() {
  if (FLoggingIn) return;
  Button1->setEnabled(!(FPop3->LoggedIn() && FPop3->Connected()));
}

void TForm4::Button1Click() {
  Guarded([&] {
    const std::optional<quint16> port = kv::ParsePort(Edit2->text());
    if (!port) {
      ErrorBox(tr("端口无效：请输入 1 到 65535 之间的数字"));
      return;
    }
    if (!FillRememberedPassword()) return;
    // Refused here, in the order of the boxes: a server would only answer "用户名或密码错误".
    // A blank server is the component's to refuse, before them.
    const bool hostGiven = !Edit1->text().trimmed().isEmpty();
    for (const auto& [box, text] :
         {std::pair{Edit3, tr("请输入用户名")}, std::pair{Edit4, tr("请输入密码")}}) {
      if (!hostGiven || !box->text().isEmpty()) continue;
      ErrorBox(text);
      box->setFocus(Qt::OtherFocusReason);
      return;
    }
    FPop3->SetPop3Host(Edit1->text().toStdString());
    FPop3->SetPop3Port(*port);
    FPop3->SetTlsMode(kv::TTlsMode(ComboBox1->currentIndex()));
    FPop3->SetTlsCaFile(QFile::encodeName(CaFileMenu->CaFile()).toStdString());
    FPop3->SetUserName(Edit3->text().toStdString());
    FPop3->SetPassword(Edit4->text().toStdString());
    Subjects->Stop();
    Button1->setEnabled(false);
    if (FOnline) EndSession(true);  // a new login never shows the old mailbox
    FLoggingIn = true;
    FCheckingCredentials = false;
    FLoginError.clear();
    bool ok = false;
    try {
      ok = FPop3->Login();
    } catch (...) {
      FLoggingIn = false;
      Button1->setEnabled(true);
      throw;
    }
    FLoggingIn = false;
    if (FPop3->Cancelled()) {  // the user knows: the status bar says "已取消", no box
      Button1->setEnabled(true);
      return;
    }
    if (!ok) {
      // One box: the reason the component reported, or the one it keeps when it raised
      // nothing (a blank host).
      const std::string& reason = FLoginError.empty() ? FPop3->StatusText() : FLoginError;
      ErrorBox(tr("登录失败：") + StatusBar1->WithGreetingHint(FromUtf8(reason)));
      Button1->setEnabled(true);
      // Refused credentials: the password is what is usually mistyped; typing replaces it.
      if (FCheckingCredentials && FPop3->State() != kv::ES_TimeOut) {
        Edit4->setFocus(Qt::OtherFocusReason);
        Edit4->selectAll();
      }
      return;
    }
    MessageBox(tr("登录成功"));
    RememberLogin();
    if (FPop3->MailCount() == 0) FPop3->RefreshMailList();
    // Refreshed after every login, so a new login never shows an old mailbox.
    FillMailList();
    FOnline = true;
    Button3->setEnabled(true);
    UpdateLoginButton();
    Subjects->Start();  // after the login's dialogue, never inside it
  });
}

void TForm4::Button3Click() {
  Guarded([&] {
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    if (selected.isEmpty()) {
      ErrorBox(tr("请指定一个有效的邮件编号地址信息"));
      return;
    }
    // The user's download goes before the subjects still to be asked for.
    const kv::TKvMailboxSubjects::THold hold(Subjects);
    FPop3->DownloadMail(ListBox1->row(selected.first()) + 1);
  });
}

void TForm4::Button4Click() {
  Guarded([&] {
    const kv::TKvMailboxSubjects::THold hold(Subjects);
    FPop3->ListMail(4);
  });
}

void TForm4::Button2Click() {
  Guarded([&] {
    const QString path = ChooseFile ? ChooseFile() : QString();
    if (path.isEmpty()) return;
    OpenFile(path);
  });
}

void TForm4::OpenFile(const QString& path) {
  Guarded([&] {
    ResetView();
    if (!FFileParser) FFileParser = std::make_unique<kv::TKvMIMEParser>();
    FFileParser->LoadFromFile(QFile::encodeName(path).toStdString());
    ShowMail(*FFileParser);
  });
}

void TForm4::OpenParsed(const std::function<std::unique_ptr<kv::TKvMIMEParser>()>& load) {
  Guarded([&] {
    ResetView();
    std::unique_ptr<kv::TKvMIMEParser> parser = load();
    if (!parser) return;
    FFileParser = std::move(parser);
    ShowMail(*FFileParser);
  });
}

void TForm4::ResetView() {
  ProgressBar1->setValue(0);
  ClearAttachments();
}

void TForm4::ClearAttachments() {
  while (!FAttachments.empty()) FAttachments.pop_back();
  ListView1->clear();
}

void TForm4::Pop3UserLogedIn(QObject*) {
  // Nothing: the window goes by the result of Login.
}

void TForm4::Pop3ReciveSimpleData(QObject*, kv::TEmailState, const std::string& data) {
  Guarded([&] { MessageBox(FromUtf8(data)); });
}

void TForm4::Pop3DownLoadEmail(QObject*, kv::TKvMIMEParser& parser) {
  Guarded([&] { ShowMail(parser); });
}

void TForm4::Pop3Error(QObject*, const std::string& errMsg) {
  Guarded([&] {
    // A server without TOP keeps its rows as they are; nobody asked for the subjects.
    if (Subjects->TakeError()) return;
    StatusBar1->ShowError(errMsg);
    // A login that fails says so in its own box, with this reason.
    if (FLoggingIn && !FPop3->LoggedIn()) {
      FLoginError = errMsg;
      return;
    }
    ErrorBox(tr("发生错误：") + FromUtf8(errMsg));
    UpdateLoginButton();
  });
}

void TForm4::Pop3Progress(QObject*, float progress) {
  Guarded([&] {
    // Truncated toward zero: 99.9 shows as 99.
    const int value = std::isfinite(progress) ? int(std::trunc(progress)) : 0;
    ProgressBar1->setValue(std::clamp(value, 0, 100));
    StatusBar1->Progress(progress);
  });
}

void TForm4::ShowMail(kv::TKvMIMEParser& parser) {
  // The shared display rule, with the root's multipart/alternative and multipart/related
  // parts shown through this window's own steps.
  FAwaitingBody = false;
  FFullyShown = false;
  kv::TMailView view = kv::ShowHeader(parser.Header());
  kv::TShowOptions options = kWindowShow;
  options.Message = parser.SharedBytes();
  kv::TKvMIMEPart* root = parser.RootPart();
  const auto step = [this, &view, &options](kv::TKvMIMEPart& part, int depth,
                                            const kv::TKvMimeMulPart* parent) {
    const TShowWalk walk{view, options, depth};
    if (auto* alternative = dynamic_cast<kv::TKvMIMETxtHtmlPart*>(&part)) {
      ShowAlternative(*alternative, walk);
    } else if (auto* related = dynamic_cast<kv::TKvMIMEResPart*>(&part)) {
      ShowRelated(*related, walk);
    } else {
      kv::ShowPart(part, view, depth, options, parent);
    }
  };
  auto* multipart = dynamic_cast<kv::TKvMimeMulPart*>(root);
  if (multipart == nullptr) {
    if (root != nullptr) kv::ShowRoot(*root, view, options);
  } else if (dynamic_cast<kv::TKvMIMETxtHtmlPart*>(root) ||
             dynamic_cast<kv::TKvMIMEResPart*>(root)) {
    step(*root, 0, nullptr);
  } else {
    kv::ShowMultipartNotice(*multipart, view, options);
    for (std::size_t i = 0; i < multipart->PartCount(); ++i)
      step(*multipart->GetPart(static_cast<long>(i)), 1, multipart);
  }
  kv::ShowTextOnlyParts(view, options);
  FAwaitingBody = true;
  ShowView(view);
  emit MailShown();
}

void TForm4::ShowView(kv::TMailView& view) {
  Label8->SetFullText(view.Subject.empty() ? tr("无标题  ")
                                           : tr("标题：") + FromUtf8(view.Subject));
  // A Date that cannot be read shows as written; the rest of the message still shows.
  Label7->SetFullText(tr("时间：") + (view.DateValid ? kv::FormatMailDate(view.Date.local)
                                                     : FromUtf8(view.DateRaw)));
  Label6->SetFullText(tr("发送给：") + FromUtf8(view.To));
  Label5->SetFullText(tr("来自： ") + FromUtf8(view.From));

  // The rows first: they are listed at once, while the body may take a while.
  for (kv::TAttachmentRow& row : view.Attachments) {
    // The name the row is saved under, so that what the list shows is what gets written.
    const std::size_t index = FAttachments.size();
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, FromUtf8(kv::WithoutHiddenCharacters(row.PartName)));
    item->setText(1, FromUtf8(kv::SafeAttachmentName(row.FileName, index)));
    item->setText(2, QString::number(qulonglong(row.Content.Size())));
    FAttachments.push_back(std::move(row.Content));
  }

  ShowBody(view);
}

void TForm4::ShowBody(kv::TMailView& view) {
  WebBrowser1->SetResources(view.Inline);
  // A message shown inside the message opens blocks that a stage could cut: such a body
  // goes in whole. Messages inside messages are bounded in size, so it stays quick.
  const bool nested = std::any_of(view.Body.begin(), view.Body.end(), [](const auto& piece) {
    return piece.Level > 0 || piece.Heading.has_value();
  });
  if (nested) {
    kv::ReadTexts(view.Body);
    WebBrowser1->SetBody(kv::BuildBodyHtml(view.Body));
  } else {
    WebBrowser1->ShowPieces(std::move(view.Body));
  }
}

// Inside ShowMail a step adds to the message being shown.
void TForm4::ShowAlternative(kv::TKvMimeMulPart& part, const TShowWalk& walk) {
  kv::ShowAlternative(part, walk.View, walk.Depth, walk.Options);
}

void TForm4::ShowRelated(kv::TKvMimeMulPart& part, const TShowWalk& walk) {
  kv::ShowRelated(part, walk.View, walk.Depth, walk.Options);
}

// Called on its own, a step shows the body it finds.
void TForm4::ShowAlternative(kv::TKvMimeMulPart& part) {
  Guarded([&] {
    kv::TMailView view;
    kv::ShowAlternative(part, view, 0, kv::TShowOptions{});
    if (!view.Body.empty()) ShowBody(view);
  });
}

void TForm4::ShowRelated(kv::TKvMimeMulPart& part) {
  Guarded([&] {
    kv::TMailView view;
    kv::ShowRelated(part, view, 0, kv::TShowOptions{});
    if (!view.Body.empty()) ShowBody(view);
  });
}

void TForm4::ListView1ContextPopup(const QPoint&, bool& handled) {
  handled = ListView1->selectedItems().isEmpty();
}

QString TForm4::SaveFolder() {
  return kv::SaveFolder();
}

void TForm4::N1Click() {
  Guarded([&] {
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    if (selected.isEmpty()) return;
    const int index = ListView1->indexOfTopLevelItem(selected.first());
    if (index < 0 || std::size_t(index) >= FAttachments.size()) return;
    const QString name = selected.first()->text(1);
    const QString path =
        ChooseSaveFile ? ChooseSaveFile(QDir(SaveFolder()).filePath(name)) : QString();
    if (path.isEmpty()) return;
    kv::SaveAttachmentFile(QFile::encodeName(path).toStdString(), FAttachments[std::size_t(index)]);
  });
}

void TForm4::N2Click() {
  Guarded([&] {
    if (FAttachments.empty()) return;
    const QString folder = ChooseFolder ? ChooseFolder() : QString();
    if (folder.isEmpty()) return;
    const std::string dir = QFile::encodeName(folder).toStdString();
    std::set<std::string> used;
    QStringList saved, failed;
    for (int i = 0; i < ListView1->topLevelItemCount() && std::size_t(i) < FAttachments.size();
         ++i) {
      const std::string name = ListView1->topLevelItem(i)->text(1).toStdString();
      try {
        saved << FromUtf8(
            kv::SaveAttachmentInFolder(dir, name, FAttachments[std::size_t(i)], used));
      } catch (const std::exception& e) {
        failed << tr("%1：%2").arg(FromUtf8(name), QString::fromUtf8(e.what()));
      }
    }
    QString text = tr("已保存到 %1：").arg(QDir::toNativeSeparators(folder));
    text += u'\n' + (saved.isEmpty() ? tr("（无）") : saved.join(u'\n'));
    if (!failed.isEmpty())
      text += QStringLiteral("\n\n") + tr("未能保存：") + u'\n' + failed.join(u'\n');
    if (failed.isEmpty()) {
      MessageBox(text);
    } else {
      ErrorBox(text);
    }
  });
}
