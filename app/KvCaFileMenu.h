// The security selector's context menu: "指定 CA 证书…" picks the file of a private CA
// that the server's certificate is checked against, besides the system's store;
// "不使用指定的 CA 证书" forgets it. The chosen file shows as the selector's tooltip.
#pragma once

#include <QMenu>
#include <QString>
#include <functional>

class QAction;
class QComboBox;

namespace kv {

class TKvCaFileMenu : public QMenu {
  Q_OBJECT

 public:
  explicit TKvCaFileMenu(QComboBox* selector);

  // The chosen CA file, "" for none; the login hands it to the component as TlsCaFile.
  QString CaFile() const { return FCaFile; }
  void SetCaFile(const QString& path);
  void ChooseClick();

  // The file dialog, opened in `folder`; returns "" when cancelled. Tests replace it.
  std::function<QString(const QString& folder)> ChooseCaFile;
  QAction* ChooseAction = nullptr;
  QAction* ClearAction = nullptr;

 private:
  QComboBox* FSelector;
  QString FCaFile;
};

}  // namespace kv
