#include "KvRemoteContentBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "KvMailWebView.h"
#include "KvPlainText.h"

namespace kv {

TKvRemoteContentBar::TKvRemoteContentBar(TKvMailWebView* view, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("RemoteContentBar"));
  // The tool-tip colours: a note about the message, apart from the window's own controls.
  setBackgroundRole(QPalette::ToolTipBase);
  setForegroundRole(QPalette::ToolTipText);
  setAutoFillBackground(true);
  setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
  Text = new QLabel(tr("已阻止远程内容"), this);
  Text->setObjectName(QStringLiteral("RemoteContentText"));
  MakePlain(Text);
  ShowButton = new QPushButton(tr("显示远程内容"), this);
  ShowButton->setObjectName(QStringLiteral("RemoteContentButton"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 1, 2, 1);
  layout->setSpacing(6);
  layout->addWidget(Text);
  layout->addStretch(1);
  layout->addWidget(ShowButton);
  setFixedHeight(ShowButton->sizeHint().height() + 4);
  hide();

  connect(view, &TKvMailWebView::RemoteBlockedChanged, this,
          [this](bool blocked) { setVisible(blocked); });
  connect(ShowButton, &QPushButton::clicked, view, [view] { view->AllowRemoteContent(); });
}

}  // namespace kv
