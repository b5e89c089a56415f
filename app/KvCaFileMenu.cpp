#include "KvCaFileMenu.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "KvPlainText.h"

namespace kv {

TKvCaFileMenu::TKvCaFileMenu(QComboBox* selector) : QMenu(selector), FSelector(selector) {
  setObjectName(QStringLiteral("CaFileMenu"));
  ChooseAction = addAction(tr("指定 CA 证书…"));
  ClearAction = addAction(tr("不使用指定的 CA 证书"));
  ChooseCaFile = [this](const QString& folder) {
    return QFileDialog::getOpenFileName(FSelector->window(), tr("指定 CA 证书"), folder,
                                        tr("证书 (*.pem *.crt *.cer);;所有文件 (*)"));
  };
  selector->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(selector, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { popup(FSelector->mapToGlobal(pos)); });
  connect(ChooseAction, &QAction::triggered, this, [this] { ChooseClick(); });
  connect(ClearAction, &QAction::triggered, this, [this] { SetCaFile(QString()); });
  SetCaFile(QString());
}

void TKvCaFileMenu::SetCaFile(const QString& path) {
  FCaFile = path;
  ClearAction->setEnabled(!path.isEmpty());
  // A file name may hold anything, markup too.
  SetPlainToolTip(FSelector, path.isEmpty()
                                 ? tr("连接安全（右键可指定 CA 证书）")
                                 : tr("连接安全\nCA 证书：") + QDir::toNativeSeparators(path));
}

void TKvCaFileMenu::ChooseClick() {
  const QString folder = FCaFile.isEmpty() ? QDir::homePath() : QFileInfo(FCaFile).absolutePath();
  const QString path = ChooseCaFile ? ChooseCaFile(folder) : QString();
  if (!path.isEmpty()) SetCaFile(path);
}

}  // namespace kv
