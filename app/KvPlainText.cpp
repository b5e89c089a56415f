#include "KvPlainText.h"

#include <QCoreApplication>
#include <QMessageBox>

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

void ShowMessageBox(QWidget* parent, const QString& text, bool error) {
  QMessageBox box(error ? QMessageBox::Warning : QMessageBox::Information,
                  QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
