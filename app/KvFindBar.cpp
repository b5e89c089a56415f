#include "KvFindBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWebEngineFindTextResult>
#include <QWebEngineView>

#include "KvPlainText.h"

namespace kv {

TKvFindBar::TKvFindBar(QWebEngineView* view, QWidget* parent)
    : QWidget(parent), FView(view), FBox(new QLineEdit(this)), FResult(new QLabel(this)) {
  setObjectName(QStringLiteral("FindBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(new QLabel(tr("查找："), this));
  FBox->setObjectName(QStringLiteral("FindBox"));
  FBox->setClearButtonEnabled(true);
  FBox->installEventFilter(this);
  layout->addWidget(FBox, 1);
  MakePlain(FResult);
  layout->addWidget(FResult);
  auto* close = new QPushButton(tr("关闭"), this);
  close->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(close);
  hide();

  connect(FBox, &QLineEdit::textEdited, this, [this] { Find(false); });
  connect(close, &QPushButton::clicked, this, [this] { Close(); });
}

void TKvFindBar::Open() {
  show();
  FBox->setFocus(Qt::ShortcutFocusReason);
  FBox->selectAll();
  if (!FBox->text().isEmpty()) Find(false);
}

void TKvFindBar::Close() {
  hide();
  FResult->clear();
  FView->findText(QString());  // an empty search clears the highlight
  FView->setFocus(Qt::OtherFocusReason);
}

QString TKvFindBar::ResultText() const {
  return FResult->text();
}

void TKvFindBar::Find(bool backward) {
  const QString text = FBox->text();
  if (text.isEmpty()) {
    FResult->clear();
    FView->findText(QString());
    return;
  }
  QWebEnginePage::FindFlags flags;
  if (backward) flags |= QWebEnginePage::FindBackward;
  FView->findText(
      text, flags, [bar = QPointer<TKvFindBar>(this)](const QWebEngineFindTextResult& r) {
        if (!bar) return;
        bar->FResult->setText(
            r.numberOfMatches() == 0
                ? tr("未找到")
                : QStringLiteral("%1/%2").arg(r.activeMatch()).arg(r.numberOfMatches()));
        emit bar->Found(r.activeMatch(), r.numberOfMatches());
      });
}

bool TKvFindBar::eventFilter(QObject* watched, QEvent* event) {
  const bool keyEvent =
      event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
  if (watched == FBox && keyEvent) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Esc belongs to the bar while the focus is in it, before any window shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
      if (key->key() == Qt::Key_Escape) {
        event->accept();
        return true;
      }
    } else if (key->key() == Qt::Key_Escape) {
      Close();
      return true;
    } else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      Find(key->modifiers() & Qt::ShiftModifier);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kv
