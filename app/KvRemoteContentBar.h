// The thin bar above the message view that says the message's remote pictures and style
// sheets were refused, with the button that lets them in for this message.
#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace kv {
class TKvMailWebView;

class TKvRemoteContentBar : public QFrame {
  Q_OBJECT
 public:
  // Shows itself while `view` reports refused remote content; its button lets it in.
  TKvRemoteContentBar(TKvMailWebView* view, QWidget* parent);

  QLabel* Text = nullptr;
  QPushButton* ShowButton = nullptr;
};

}  // namespace kv
