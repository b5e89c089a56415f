// The plain-text rule checked over a whole window: after the window has shown hostile text,
// every place that shows text is walked (labels, tool tips, the rows and tool tips of item
// views, actions and their menus, the window title, message boxes) and each place where text
// carrying `markup` would be drawn as rich text, not as the characters it is, is named.
// Works for any top-level widget.
#pragma once

#include <QAbstractItemView>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace kv::test {

// What a text shows when it is taken as rich text.
inline QString RenderedAsRich(const QString& text) {
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

// Where text that holds `markup` (a piece of hostile HTML such as "<b>X</b>", put into a
// message or a server reply) is shown as markup under `top`: empty when nowhere.
inline QStringList RichTextMadeFrom(QWidget* top, const QString& markup) {
  // The word inside the markup: a text with it came from the hostile input, whole or cut.
  QTextDocument word;
  word.setHtml(markup);
  const QString marker = word.toPlainText();
  QStringList found;
  // `text` is drawn as rich text when `rich`; then its markup must still show as characters.
  const auto check = [&](const QString& where, const QString& text, bool rich) {
    if (!text.contains(marker) || !rich) return;
    if (!RenderedAsRich(text).contains(markup)) found << where + ": " + text.left(200);
  };
  const auto name = [](const QObject* o) {
    return QString::fromLatin1(o->metaObject()->className()) + u' ' + o->objectName();
  };
  // A tool tip is rich text whenever it looks like markup; Qt gives it no other format.
  const auto tip = [](const QString& text) { return Qt::mightBeRichText(text); };
  QList<QWidget*> widgets = top->findChildren<QWidget*>();
  widgets.prepend(top);
  QList<QAction*> actions;
  for (QWidget* w : widgets) {
    const QString where = name(w);
    check(where + " tool tip", w->toolTip(), tip(w->toolTip()));
    check(where + " status tip", w->statusTip(), false);
    if (w->isWindow()) check(where + " window title", w->windowTitle(), false);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const bool rich = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
      check(where + " text", label->text(), rich);
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
      // Rows draw their text plain; their tool tips are tool tips.
      const QAbstractItemModel* model = view->model();
      QList<QModelIndex> pending{QModelIndex()};
      while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeFirst();
        for (int r = 0; r < model->rowCount(parent); ++r) {
          for (int c = 0; c < model->columnCount(parent); ++c) {
            const QModelIndex index = model->index(r, c, parent);
            const QString t = index.data(Qt::ToolTipRole).toString();
            check(where + QStringLiteral(" row %1 tool tip").arg(r), t, tip(t));
            if (c == 0 && model->hasChildren(index)) pending << index;
          }
        }
      }
    }
    for (QAction* a : w->actions())
      if (!actions.contains(a)) actions << a;
  }
  for (QMenu* menu : top->findChildren<QMenu*>())
    for (QAction* a : menu->actions())
      if (!actions.contains(a)) actions << a;
  for (const QAction* a : actions) {
    check(name(a) + " " + a->text() + " tool tip", a->toolTip(), tip(a->toolTip()));
  }
  return found;
}

}  // namespace kv::test
