#include "KvPlainText.h"

#include <QLabel>
#include <QWidget>

namespace kv {

void MakePlain(QLabel* label) {
  label->setTextFormat(Qt::PlainText);
}

QString PlainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

void SetPlainToolTip(QWidget* widget, const QString& text) {
  widget->setToolTip(PlainToolTip(text));
}

}  // namespace kv
