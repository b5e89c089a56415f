// The find bar under the message view (Ctrl+F): a box whose text is looked for in the
// page as it is typed; Enter goes to the next match, Shift+Enter to the one before, Esc
// closes the bar and clears the highlight.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QWebEngineView;

namespace kv {

class TKvFindBar : public QWidget {
  Q_OBJECT

 public:
  TKvFindBar(QWebEngineView* view, QWidget* parent);

  // Shows the bar with its text selected and the focus in it.
  void Open();
  void Close();
  QLineEdit* Box() const { return FBox; }
  // "2/5", "未找到" or "".
  QString ResultText() const;

 signals:
  // The page has answered a search: `active` is 1-based, 0 with no match.
  void Found(int active, int count);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Find(bool backward);

  QWebEngineView* FView;
  QLineEdit* FBox;
  QLabel* FResult;
};

}  // namespace kv
