// TForm4's keyboard: Enter logs in or downloads, the shortcuts of the window (open, find,
// zoom, PDF) and the attachment menu from the keyboard.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

#include "KvAttachmentFile.h"
#include "KvFindBar.h"
#include "KvHeaderLabel.h"
#include "KvMailWebView.h"
#include "KvMessagePane.h"
#include "Unit4.h"

namespace {

QAction* AddShortcut(QWidget* owner, const QList<QKeySequence>& keys, Qt::ShortcutContext context) {
  auto* action = new QAction(owner);
  action->setShortcuts(keys);
  action->setShortcutContext(context);
  owner->addAction(action);
  return action;
}

}  // namespace

void TForm4::BuildActions() {
  FindBar = new kv::TKvFindBar(WebBrowser1, centralWidget());
  if (auto* layout = qobject_cast<QVBoxLayout*>(centralWidget()->layout()))
    layout->insertWidget(layout->indexOf(WebBrowser1) + 1, FindBar);

  // Enter in any box of the login logs in, as the button would.
  for (QLineEdit* box : {Edit1, Edit2, Edit3, Edit4}) {
    connect(box, &QLineEdit::returnPressed, this, [this] {
      if (Button1->isEnabled()) Button1Click();
    });
  }
  // A row of the mailbox list downloads on a double-click or Enter.
  connect(ListBox1, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { DownloadListRow(ListBox1->row(item)); });
  connect(AddShortcut(ListBox1, {Qt::Key_Return, Qt::Key_Enter}, Qt::WidgetShortcut),
          &QAction::triggered, this, [this] { DownloadListRow(ListBox1->currentRow()); });
  // The keyboard's context-menu keys on the attachment list.
  connect(AddShortcut(ListView1, {QKeySequence(Qt::SHIFT | Qt::Key_F10), Qt::Key_Menu},
                      Qt::WidgetWithChildrenShortcut),
          &QAction::triggered, this, [this] { PopupAttachmentMenu(); });

  const auto window = [this](const QList<QKeySequence>& keys, auto fn) {
    connect(AddShortcut(this, keys, Qt::WindowShortcut), &QAction::triggered, this, fn);
  };
  window({QKeySequence::Open}, [this] { Button2Click(); });
  window({QKeySequence::Find}, [this] { FindBar->Open(); });
  window({QKeySequence::Print}, [this] { SaveAsPdf(); });
  // Ctrl+= as well: on most layouts "+" needs Shift.
  window({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)}, [this] { Zoom(+1); });
  window({QKeySequence::ZoomOut}, [this] { Zoom(-1); });
  window({QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { Zoom(0); });
}

void TForm4::DownloadListRow(int row) {
  if (row < 0 || row >= ListBox1->count()) return;
  ListBox1->setCurrentRow(row);
  ListBox1->item(row)->setSelected(true);
  Button3Click();
}

void TForm4::PopupAttachmentMenu() {
  QTreeWidgetItem* item = ListView1->currentItem();
  if (item != nullptr && ListView1->selectedItems().isEmpty()) item->setSelected(true);
  const QRect at = item ? ListView1->visualItemRect(item) : QRect();
  bool handled = false;
  ListView1ContextPopup(at.bottomLeft(), handled);
  if (!handled) PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at.bottomLeft()));
}

void TForm4::Zoom(int step) {
  WebBrowser1->setZoomFactor(kv::NextZoom(WebBrowser1->zoomFactor(), step));
}

void TForm4::SaveAsPdf() {
  // Named after the subject, cleaned as an attachment's name would be.
  const QString prefix = tr("标题：");
  const QString subject =
      Label8->FullText().startsWith(prefix) ? Label8->FullText().mid(prefix.size()) : tr("邮件");
  const std::string name =
      kv::SafeAttachmentName((subject + QStringLiteral(".pdf")).toStdString(), 0);
  const QString path =
      ChoosePdfFile ? ChoosePdfFile(QDir(SaveFolder()).filePath(QString::fromStdString(name)))
                    : QString();
  if (path.isEmpty()) return;
  // The bytes come back here and are written as an attachment is: a new file, never
  // through a link planted under that name.
  WebBrowser1->page()->printToPdf([form = QPointer<TForm4>(this), path](const QByteArray& pdf) {
    if (!form) return;
    if (pdf.isEmpty()) {
      form->ErrorBox(tr("未能保存 PDF：") + QDir::toNativeSeparators(path));
      return;
    }
    try {
      kv::SaveAttachmentFile(QFile::encodeName(path).toStdString(),
                             std::string_view(pdf.constData(), std::size_t(pdf.size())));
    } catch (const std::exception& e) {
      form->ErrorBox(tr("未能保存 PDF：") + QString::fromUtf8(e.what()));
    }
  });
}
