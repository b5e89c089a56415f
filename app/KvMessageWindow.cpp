#include "KvMessageWindow.h"

#include <QAction>
#include <QKeySequence>
#include <QShortcut>

#include "KvFindBar.h"
#include "KvHeaderLabel.h"
#include "KvMessagePane.h"

namespace kv {

void AddPaneShortcuts(QWidget* window, TKvMessagePane* pane) {
  const auto add = [window, pane](const QList<QKeySequence>& keys, auto fn) {
    auto* action = new QAction(window);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
    QObject::connect(action, &QAction::triggered, pane, fn);
  };
  add({QKeySequence::Find}, [pane] { pane->FindBar->Open(); });
  add({QKeySequence::Print}, [pane] { pane->SaveAsPdf(); });
  // Ctrl+= as well: on most layouts "+" needs Shift.
  add({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)}, [pane] { pane->Zoom(+1); });
  add({QKeySequence::ZoomOut}, [pane] { pane->Zoom(-1); });
  add({QKeySequence(Qt::CTRL | Qt::Key_0)}, [pane] { pane->Zoom(0); });
}

TKvMessageWindow::TKvMessageWindow(QWidget* parent) : QMainWindow(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  Pane = new TKvMessagePane(this);
  setCentralWidget(Pane);
  AddPaneShortcuts(this, Pane);
  resize(800, 600);
}

bool TKvMessageWindow::Open(const QString& path, QString& error) {
  if (!Pane->ShowFile(path, error)) return false;
  const QString subject = Pane->SubjectLabel->FullText();
  setWindowTitle(subject + QStringLiteral(" — kvmail"));
  return true;
}

}  // namespace kv
