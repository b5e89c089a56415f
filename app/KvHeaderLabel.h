// A header label of the window (From, To, Date, Subject): one line that stops short of the
// attachment list with "…", the whole text in its tool tip, selectable with the mouse and
// copied whole from its context menu.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>

namespace kv {

class TKvHeaderLabel : public QLabel {
  Q_OBJECT

 public:
  TKvHeaderLabel(const QString& text, QWidget* parent);

  // Shows `text`, elided where it would reach the limit; the tool tip holds all of it.
  void SetFullText(const QString& text);
  const QString& FullText() const { return FFullText; }
  bool Elided() const { return text() != FFullText; }
  // The widget whose left edge the label stays left of; followed as it moves. Without one
  // the label may reach its parent's right edge.
  void SetRightLimit(QWidget* neighbour);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Fit();

  QString FFullText;
  QPointer<QWidget> FLimit;
};

}  // namespace kv
