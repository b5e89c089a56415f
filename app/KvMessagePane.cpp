#include "KvMessagePane.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <algorithm>
#include <array>
#include <exception>
#include <set>
#include <string_view>

#include "KvAttachmentFile.h"
#include "KvFindBar.h"
#include "KvHeaderLabel.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvMailWebView.h"
#include "KvPlainText.h"
#include "KvRemoteContentBar.h"
#include "KvWindowText.h"

namespace kv {

namespace {

// Zoom steps of the view, as browsers offer them.
constexpr std::array kZoomLevels = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                    1.25, 1.5,  1.75, 2.0, 2.5, 3.0};

// As the classic window shows a message: rows share the message's bytes, a big HTML text is
// read into the page as it goes in.
const TShowOptions kPaneShow{
    .CopyData = false, .ShareData = true, .HtmlReaderFrom = kBigPieceBytes};

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The classic window's captions, so both windows speak alike.
QString Caption(const char* text) {
  return QCoreApplication::translate("TForm4", text);
}

}  // namespace

QString SaveFolder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  return !downloads.isEmpty() && QFileInfo(downloads).isDir() ? downloads : QDir::homePath();
}

double NextZoom(double now, int step) {
  if (step > 0) {
    const auto* up = std::upper_bound(kZoomLevels.begin(), kZoomLevels.end(), now + 0.001);
    return up == kZoomLevels.end() ? kZoomLevels.back() : *up;
  }
  if (step < 0) {
    const auto* down = std::lower_bound(kZoomLevels.begin(), kZoomLevels.end(), now - 0.001);
    return down == kZoomLevels.begin() ? kZoomLevels.front() : *(down - 1);
  }
  return 1.0;
}

TKvMessagePane::TKvMessagePane(QWidget* parent) : QWidget(parent) {
  MessageBox = [this](const QString& text) { ShowMessageBox(this, text, FBoxIsError); };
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

  FromLabel = new TKvHeaderLabel(QString(), this);
  ToLabel = new TKvHeaderLabel(QString(), this);
  DateLabel = new TKvHeaderLabel(QString(), this);
  SubjectLabel = new TKvHeaderLabel(QString(), this);
  SubjectLabel->setObjectName(QStringLiteral("SubjectLabel"));
  QFont bold = SubjectLabel->font();
  bold.setBold(true);
  SubjectLabel->setFont(bold);
  Attachments = new QTreeWidget(this);
  Attachments->setObjectName(QStringLiteral("Attachments"));
  Attachments->setRootIsDecorated(false);
  Attachments->setSelectionMode(QAbstractItemView::SingleSelection);
  Attachments->setHeaderLabels({Caption("附件名称"), Caption("文件名称"), Caption("大小")});
  Attachments->setContextMenuPolicy(Qt::CustomContextMenu);
  Attachments->setMaximumHeight(84);  // four rows; more scroll
  Attachments->hide();
  View = new TKvMailWebView(this);
  View->setObjectName(QStringLiteral("MessageView"));
  RemoteContentBar = new TKvRemoteContentBar(View, this);
  FindBar = new TKvFindBar(View, this);

  auto* head = new QWidget(this);
  auto* grid = new QVBoxLayout(head);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setSpacing(1);
  for (QWidget* label : {SubjectLabel, FromLabel, ToLabel, DateLabel}) grid->addWidget(label);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(head);
  layout->addWidget(Attachments);
  layout->addWidget(RemoteContentBar);
  layout->addWidget(View, 1);
  layout->addWidget(FindBar);

  AttachmentMenu = new QMenu(this);
  SaveAction = AttachmentMenu->addAction(Caption("附件保存为"));
  SaveAllAction = AttachmentMenu->addAction(Caption("全部附件保存到…"));
  connect(SaveAction, &QAction::triggered, this, [this] { SaveSelectedAttachment(); });
  connect(SaveAllAction, &QAction::triggered, this, [this] { SaveAllAttachments(); });
  connect(Attachments, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (!Attachments->selectedItems().isEmpty())
      AttachmentMenu->popup(Attachments->viewport()->mapToGlobal(pos));
  });
  for (const QKeySequence& key :
       {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
    auto* shortcut = new QShortcut(key, Attachments, nullptr, nullptr, Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { PopupAttachmentMenu(); });
  }
  // Enter on a row saves it, as the menu's first item would.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(key, Attachments, nullptr, nullptr, Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { SaveSelectedAttachment(); });
  }
  connect(View, &TKvMailWebView::BodyReplaced, this, [this] { emit FullyShown(); });
  Clear();
}

TKvMessagePane::~TKvMessagePane() {
  disconnect(View, nullptr, this, nullptr);
}

void TKvMessagePane::Clear() {
  FFile.clear();
  FFrom.clear();
  FTo.clear();
  FDate.clear();
  FSubject.clear();
  for (TKvHeaderLabel* label : {FromLabel, ToLabel, DateLabel, SubjectLabel})
    label->SetFullText(QString());
  Attachments->clear();
  Attachments->hide();
  FRows.clear();
  View->SetResources({});
  View->SetBody(QString());
  FParser.reset();
}

bool TKvMessagePane::ShowFile(const QString& path, QString& error) {
  auto parser = std::make_unique<TKvMIMEParser>();
  try {
    parser->LoadFromFile(QFile::encodeName(path).toStdString());
    TMailView view = kv::ShowMail(*parser, kPaneShow);
    Clear();
    FParser = std::move(parser);
    FFile = path;
    ShowView(view);
    return true;
  } catch (const std::exception& e) {
    Clear();
    error = QString::fromUtf8(e.what());
    return false;
  }
}

void TKvMessagePane::ShowView(TMailView& view) {
  FSubject = FromUtf8(view.Subject);
  FFrom = FromUtf8(view.From);
  FTo = FromUtf8(view.To);
  FDate = view.DateValid ? FormatMailDate(view.Date.local) : FromUtf8(view.DateRaw);
  SubjectLabel->SetFullText(FSubject.isEmpty() ? Caption("无标题  ")
                                               : Caption("标题：") + FSubject);
  FromLabel->SetFullText(Caption("来自： ") + FFrom);
  ToLabel->SetFullText(Caption("发送给：") + FTo);
  DateLabel->SetFullText(Caption("时间：") + FDate);
  for (TAttachmentRow& row : view.Attachments) {
    const std::size_t index = FRows.size();
    auto* item = new QTreeWidgetItem(Attachments);
    item->setText(0, FromUtf8(WithoutHiddenCharacters(row.PartName)));
    item->setText(1, FromUtf8(SafeAttachmentName(row.FileName, index)));
    item->setText(2, QString::number(qulonglong(row.Content.Size())));
    FRows.push_back(std::move(row.Content));
  }
  Attachments->setVisible(!FRows.empty());
  if (!FRows.empty()) Attachments->setCurrentItem(Attachments->topLevelItem(0));
  View->SetResources(view.Inline);
  // As the classic window: a message inside the message goes in whole.
  const bool nested = std::any_of(view.Body.begin(), view.Body.end(), [](const auto& piece) {
    return piece.Level > 0 || piece.Heading.has_value();
  });
  if (nested) {
    ReadTexts(view.Body);
    View->SetBody(BuildBodyHtml(view.Body));
  } else {
    View->ShowPieces(std::move(view.Body));
  }
}

void TKvMessagePane::Zoom(int step) {
  View->setZoomFactor(NextZoom(View->zoomFactor(), step));
}

void TKvMessagePane::PageDown() {
  View->page()->runJavaScript(
      QStringLiteral("window.scrollBy(0, Math.max(40, window.innerHeight - 40))"),
      QWebEngineScript::ApplicationWorld);
}

void TKvMessagePane::PopupAttachmentMenu() {
  QTreeWidgetItem* item = Attachments->currentItem();
  if (item == nullptr) return;
  item->setSelected(true);
  const QRect at = Attachments->visualItemRect(item);
  AttachmentMenu->popup(Attachments->viewport()->mapToGlobal(at.bottomLeft()));
}

void TKvMessagePane::SaveSelectedAttachment() {
  try {
    QTreeWidgetItem* item = Attachments->currentItem();
    if (item == nullptr) return;
    const int index = Attachments->indexOfTopLevelItem(item);
    if (index < 0 || std::size_t(index) >= FRows.size()) return;
    const QString path =
        ChooseSaveFile ? ChooseSaveFile(QDir(SaveFolder()).filePath(item->text(1))) : QString();
    if (path.isEmpty()) return;
    SaveAttachmentFile(QFile::encodeName(path).toStdString(), FRows[std::size_t(index)]);
  } catch (const std::exception& e) {
    ErrorBox(Caption("发生错误：") + QString::fromUtf8(e.what()));
  }
}

void TKvMessagePane::SaveAllAttachments() {
  if (FRows.empty()) return;
  const QString folder = ChooseFolder ? ChooseFolder() : QString();
  if (folder.isEmpty()) return;
  const std::string dir = QFile::encodeName(folder).toStdString();
  std::set<std::string> used;
  QStringList saved, failed;
  for (int i = 0; i < Attachments->topLevelItemCount() && std::size_t(i) < FRows.size(); ++i) {
    const std::string name = Attachments->topLevelItem(i)->text(1).toStdString();
    try {
      saved << FromUtf8(SaveAttachmentInFolder(dir, name, FRows[std::size_t(i)], used));
    } catch (const std::exception& e) {
      failed << Caption("%1：%2").arg(FromUtf8(name), QString::fromUtf8(e.what()));
    }
  }
  QString text = Caption("已保存到 %1：").arg(QDir::toNativeSeparators(folder));
  text += u'\n' + (saved.isEmpty() ? Caption("（无）") : saved.join(u'\n'));
  if (!failed.isEmpty())
    text += QStringLiteral("\n\n") + Caption("未能保存：") + u'\n' + failed.join(u'\n');
  if (failed.isEmpty())
    MessageBox(text);
  else
    ErrorBox(text);
}

void TKvMessagePane::SaveAsPdf() {
  const QString subject = FSubject.isEmpty() ? Caption("邮件") : FSubject;
  const std::string name = SafeAttachmentName((subject + QStringLiteral(".pdf")).toStdString(), 0);
  const QString path =
      ChoosePdfFile ? ChoosePdfFile(QDir(SaveFolder()).filePath(QString::fromStdString(name)))
                    : QString();
  if (path.isEmpty()) return;
  // The header block goes into the page for the print only: hidden on screen, its texts
  // set as text (never markup), and taken out again once the PDF is made.
  QString rows;
  const std::pair<const char*, QString> fields[] = {
      {"来自： ", FFrom}, {"发送给：", FTo}, {"时间：", FDate}, {"标题：", FSubject}};
  for (const auto& [caption, value] : fields)
    rows += QStringLiteral("r(%1);").arg(JsQuote(Caption(caption) + value));
  const QString insert =
      QStringLiteral(
          "(function(){var d=document,o=d.getElementById('kvmail-print-head');"
          "if(o)o.remove();var h=d.createElement('div');h.id='kvmail-print-head';"
          "h.style.display='none';function r(t){var p=d.createElement('div');"
          "p.textContent=t;h.appendChild(p);}") +
      rows +
      QStringLiteral(
          "var s=d.createElement('style');s.textContent='@media print{"
          "#kvmail-print-head{display:block!important;font:11pt sans-serif;"
          "border-bottom:1px solid #999;margin:0 0 1em;padding:0 0 .5em}}';"
          "h.appendChild(s);d.body.insertBefore(h,d.body.firstChild);})()");
  // Printed once the block is in.
  View->page()->runJavaScript(
      insert, QWebEngineScript::ApplicationWorld,
      [pane = QPointer<TKvMessagePane>(this), path](const QVariant&) {
        if (!pane) return;
        pane->View->page()->printToPdf([pane, path](const QByteArray& pdf) {
          if (!pane) return;
          pane->View->page()->runJavaScript(
              QStringLiteral("(function(){var o=document.getElementById('kvmail-print-head');"
                             "if(o)o.remove();})()"),
              QWebEngineScript::ApplicationWorld);
          pane->PdfWritten(path, pdf);
        });
      });
}

void TKvMessagePane::PdfWritten(const QString& path, const QByteArray& pdf) {
  if (pdf.isEmpty()) {
    ErrorBox(Caption("未能保存 PDF：") + QDir::toNativeSeparators(path));
    return;
  }
  // Written as an attachment is: a new file, never through a link planted under that name.
  try {
    SaveAttachmentFile(QFile::encodeName(path).toStdString(),
                       std::string_view(pdf.constData(), std::size_t(pdf.size())));
  } catch (const std::exception& e) {
    ErrorBox(Caption("未能保存 PDF：") + QString::fromUtf8(e.what()));
    return;
  }
  emit PdfSaved(path);
}

void TKvMessagePane::ErrorBox(const QString& text) {
  // The one box is MessageBox (tests replace it); only its icon says it is an error.
  FBoxIsError = true;
  MessageBox(text);
  FBoxIsError = false;
}

}  // namespace kv
