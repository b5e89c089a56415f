#include "KvHeaderLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QMenu>

#include "KvPlainText.h"

namespace kv {

namespace {
constexpr int kGap = 4;  // pixels kept free before the neighbour
}

TKvHeaderLabel::TKvHeaderLabel(const QString& text, QWidget* parent)
    : QLabel(parent), FFullText(text) {
  MakePlain(this);  // subjects and addresses are not markup
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setWordWrap(false);
  setText(text);
}

void TKvHeaderLabel::SetFullText(const QString& text) {
  FFullText = text;
  Fit();
}

void TKvHeaderLabel::SetRightLimit(QWidget* neighbour) {
  if (FLimit) FLimit->removeEventFilter(this);
  FLimit = neighbour;
  if (FLimit) FLimit->installEventFilter(this);
  if (parentWidget()) parentWidget()->installEventFilter(this);
  Fit();
}

bool TKvHeaderLabel::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == FLimit || watched == parentWidget()) &&
      (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    Fit();
  }
  return QLabel::eventFilter(watched, event);
}

void TKvHeaderLabel::Fit() {
  int right = parentWidget() ? parentWidget()->width() : x() + sizeHint().width();
  if (FLimit) right = FLimit->x();
  const int room = std::max(0, right - kGap - x());
  // Control characters would draw as boxes or break the line; a header shows them as blanks.
  QString line = FFullText;
  for (QChar& c : line)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = u' ';
  const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, room);
  setText(shown == line ? FFullText : shown);
  SetPlainToolTip(this, FFullText);
  resize(std::min(sizeHint().width(), room), height());
}

void TKvHeaderLabel::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copySelection = menu.addAction(tr("复制"));
  copySelection->setEnabled(hasSelectedText());
  QAction* copyAll = menu.addAction(tr("复制全部"));
  QAction* chosen = menu.exec(event->globalPos());
  if (chosen == copySelection) QApplication::clipboard()->setText(selectedText());
  if (chosen == copyAll) QApplication::clipboard()->setText(FFullText);
  event->accept();
}

}  // namespace kv
