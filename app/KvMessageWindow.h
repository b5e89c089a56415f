// A message in a window of its own (Enter or a double-click in the mailbox list): the same
// pane as the preview, with the classic window's keys for find, zoom and PDF.
#pragma once

#include <QMainWindow>

namespace kv {

class TKvMessagePane;

class TKvMessageWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit TKvMessageWindow(QWidget* parent = nullptr);
  // False with `error` when the file cannot be read; the window then shows nothing.
  bool Open(const QString& path, QString& error);
  TKvMessagePane* Pane = nullptr;
};

// The keys both mailbox windows share, on `window` for `pane`: Ctrl+F find, Ctrl+plus,
// Ctrl+minus and Ctrl+0 zoom, Ctrl+P the PDF.
void AddPaneShortcuts(QWidget* window, TKvMessagePane* pane);

}  // namespace kv
