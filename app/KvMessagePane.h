// A message shown as the classic window shows it, for the mailbox window's preview and the
// window a message opens in: the header labels (From, To, Date, Subject), the attachment
// list with 附件保存为 and 全部附件保存到…, the remote-content bar, the locked-down view and
// its find bar. The message's parser, rows and bytes are the pane's until the next message.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "KvBodyDecode.h"

class QMenu;
class QAction;
class QTreeWidget;

namespace kv {

class TKvFindBar;
class TKvHeaderLabel;
class TKvMIMEParser;
class TKvMailWebView;
class TKvRemoteContentBar;
struct TMailView;

class TKvMessagePane : public QWidget {
  Q_OBJECT

 public:
  explicit TKvMessagePane(QWidget* parent);
  ~TKvMessagePane() override;

  // Reads and shows the message file; false with the reason in `error` (nothing shown then
  // but an empty pane).
  bool ShowFile(const QString& path, QString& error);
  // Empties the labels, the rows and the view.
  void Clear();
  const QString& ShownFile() const { return FFile; }

  void Zoom(int step);  // +1 in, -1 out, 0 back to 100 %
  // Scrolls the view a page down (Space); false when it was at the end already.
  void PageDown();
  // The message as PDF, with a header block of From, To, Date and Subject above its body.
  void SaveAsPdf();
  void SaveSelectedAttachment();  // 附件保存为
  void SaveAllAttachments();      // 全部附件保存到…
  void PopupAttachmentMenu();     // Shift+F10 or the Menu key on the list

  TKvHeaderLabel* FromLabel = nullptr;
  TKvHeaderLabel* ToLabel = nullptr;
  TKvHeaderLabel* DateLabel = nullptr;
  TKvHeaderLabel* SubjectLabel = nullptr;
  QTreeWidget* Attachments = nullptr;
  QMenu* AttachmentMenu = nullptr;
  QAction* SaveAction = nullptr;
  QAction* SaveAllAction = nullptr;
  TKvRemoteContentBar* RemoteContentBar = nullptr;
  TKvMailWebView* View = nullptr;
  TKvFindBar* FindBar = nullptr;

  // The dialogs, as the classic window has them; tests replace them.
  std::function<void(const QString&)> MessageBox;
  // MessageBox with the warning icon.
  void ErrorBox(const QString& text);
  std::function<QString(const QString& suggested)> ChooseSaveFile;
  std::function<QString()> ChooseFolder;
  std::function<QString(const QString& suggested)> ChoosePdfFile;

 signals:
  // The body's last piece is in the view.
  void FullyShown();
  void PdfSaved(const QString& path);

 private:
  bool FBoxIsError = false;  // the box MessageBox is showing is ErrorBox's
  void ShowView(TMailView& view);
  void PdfWritten(const QString& path, const QByteArray& pdf);

  std::unique_ptr<TKvMIMEParser> FParser;
  std::vector<TPartBytes> FRows;  // one per attachment row, in row order
  QString FFile;
  // For the PDF's header block: the labels' texts without their captions.
  QString FFrom, FTo, FDate, FSubject;
};

// Where the save dialogs start: the downloads folder, else the home folder.
QString SaveFolder();
// The zoom factor after `now` one step in (+1), out (-1) or back to 100 % (0).
double NextZoom(double now, int step);

}  // namespace kv
