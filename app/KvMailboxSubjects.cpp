#include "KvMailboxSubjects.h"

#include <QCoreApplication>

#include <QListWidget>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <charconv>

#include "KvAttachmentFile.h"
#include "KvMIMEParser.h"
#include "KvMailDisplay.h"
#include "KvPlainText.h"
#include "KvRowText.h"
#include "KvStringList.h"
#include "KvWindowText.h"

namespace kv {

namespace {

// A window taller than any screen still asks for no more rows than this at once.
constexpr int kMaxRowsAtOnce = 200;

// A header text on one line of a row or tooltip, with nothing that shows nothing.
QString OneLine(std::string text) {
  return OneLineText(std::move(text));
}

QString SizeText(long long size) {
  return MailSizeText(size);
}

}  // namespace

QString MailboxRowText(const std::string& entry, const TMailView& view) {
  const QString subject = OneLine(view.Subject);
  return subject.isEmpty() ? FromUtf8(entry) : FromUtf8(entry) + QStringLiteral("  ") + subject;
}

QString MailboxRowToolTip(const TMailView& view, long long size) {
  const QString date = view.DateValid ? FormatMailDate(view.Date.local) : OneLine(view.DateRaw);
  // The window's own label texts, so the tooltip speaks the window's language; after a
  // wide colon no blank is needed.
  const auto label = [](QString text) {
    if (text.endsWith(QStringLiteral("： "))) text.chop(1);
    return text;
  };
  return label(QCoreApplication::translate("TForm4", "来自： ")) + OneLine(view.From) + u'\n' +
         label(QCoreApplication::translate("TForm4", "时间：")) + date + u'\n' +
         label(QCoreApplication::translate("TForm4", "标题：")) + OneLine(view.Subject) + u'\n' +
         label(QCoreApplication::translate("TForm4", "大小：")) + SizeText(size);
}

TKvMailboxSubjects::TKvMailboxSubjects(QListWidget* list, TKvPop3* pop3)
    : QObject(list), FList(list), FPop3(pop3), FParser(std::make_unique<TKvMIMEParser>()) {
  FPop3->OnTop = [this](QObject*, long number, const std::string& head) { ShowTop(number, head); };
  // Scrolling or a new size of the list brings other rows into view.
  QScrollBar* bar = FList->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this] { Schedule(); });
  connect(bar, &QScrollBar::rangeChanged, this, [this] { Schedule(); });
}

TKvMailboxSubjects::~TKvMailboxSubjects() {
  if (FPop3) FPop3->OnTop = nullptr;
}

void TKvMailboxSubjects::Start() {
  FNumbers.clear();
  FSizes.clear();
  FRow.clear();
  const TStringList& list = FPop3->MailList();
  FNumbers.reserve(list.Count());
  FSizes.reserve(list.Count());
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const std::string_view name = TStringList::NameOf(list[i]);
    const std::string_view value = TStringList::ValueOf(list[i]);
    long number = 0;
    long long size = 0;
    std::from_chars(name.data(), name.data() + name.size(), number);
    std::from_chars(value.data(), value.data() + value.size(), size);
    FNumbers.push_back(number);
    FSizes.push_back(size);
    if (number > 0) FRow.emplace(number, int(i));
  }
  // A row that does not name a message is never asked for.
  FAsked.assign(FNumbers.size(), false);
  for (std::size_t i = 0; i < FNumbers.size(); ++i) FAsked[i] = FNumbers[i] <= 0;
  if (!FActive) {
    FCapaAsked = false;
    FTopRefused = false;
  }
  FActive = true;
  Schedule();
}

void TKvMailboxSubjects::Stop() {
  FActive = false;
  FNumbers.clear();
  FSizes.clear();
  FAsked.clear();
  FRow.clear();
}

void TKvMailboxSubjects::Hold() {
  ++FHolds;
}

void TKvMailboxSubjects::Release() {
  if (FHolds > 0 && --FHolds == 0) Schedule();
}

// Later, from the event loop: never inside the dialogue or the handler that asks.
void TKvMailboxSubjects::Schedule() {
  if (FScheduled || !FActive) return;
  FScheduled = true;
  QTimer::singleShot(0, this, [this] {
    FScheduled = false;
    Continue();
  });
}

void TKvMailboxSubjects::Continue() {
  if (!FActive || FHolds > 0 || FPhase != TPhase::Idle || FTopRefused || !FPop3) return;
  if (!FPop3->LoggedIn() || !FPop3->Connected() || FPop3->State() != ES_OperateOk) return;
  if (!FCapaAsked) {
    // PIPELINING, and whether TOP is there at all, are in the capabilities.
    FCapaAsked = true;
    FPhase = TPhase::Capa;
    if (!FPop3->Capabilities()) FPhase = TPhase::Idle;
    return;
  }
  const std::vector<long> numbers = RowsToAsk();
  if (numbers.empty()) return;
  FPhase = TPhase::Top;
  if (!FPop3->TopMany(numbers, 0)) {
    FPhase = TPhase::Idle;
    for (long number : numbers) FAsked[std::size_t(FRow[number])] = false;
  }
}

// The rows in view that have not been asked for, top to bottom.
std::vector<long> TKvMailboxSubjects::RowsToAsk() {
  std::vector<long> numbers;
  const int count = FList->count();
  if (count == 0 || std::size_t(count) != FNumbers.size()) return numbers;
  const QModelIndex top = FList->indexAt(QPoint(1, 1));
  const int first = top.isValid() ? top.row() : 0;
  const int rowHeight = std::max(1, FList->sizeHintForRow(first));
  const int inView =
      std::min(kMaxRowsAtOnce, (FList->viewport()->height() + rowHeight - 1) / rowHeight + 1);
  for (int row = first; row < std::min(count, first + inView); ++row) {
    if (FAsked[std::size_t(row)]) continue;
    FAsked[std::size_t(row)] = true;
    numbers.push_back(FNumbers[std::size_t(row)]);
  }
  return numbers;
}

void TKvMailboxSubjects::ShowTop(long number, const std::string& head) {
  const auto it = FRow.find(number);
  if (!FActive || it == FRow.end() || it->second >= FList->count()) return;
  const std::size_t row = std::size_t(it->second);
  if (row >= FPop3->MailList().Count()) return;
  const TMailView view = ShowHeaderBytes(*FParser, head);
  QListWidgetItem* item = FList->item(it->second);
  item->setText(MailboxRowText(std::string(FPop3->MailList()[row]), view));
  item->setToolTip(PlainToolTip(MailboxRowToolTip(view, FSizes[row])));
}

bool TKvMailboxSubjects::StateChanged(TEmailState state) {
  if (FPhase == TPhase::Idle) {
    if (state == ES_OperateOk) Schedule();
    return false;
  }
  switch (state) {
    case ES_LISTCMD:
      return true;
    case ES_Error:
      // A -ERR: the connection stays, OnError and the return to idle follow.
      if (FPop3 && FPop3->Connected()) return true;
      break;
    case ES_OperateOk: {
      const TPhase done = FPhase;
      FPhase = TPhase::Idle;
      // RFC 2449: a server that lists its capabilities lists TOP when it has it; one
      // without CAPA is asked all the same.
      if (done == TPhase::Capa && !FPop3->CapabilityList().empty() && !FPop3->HasCapability("TOP"))
        FTopRefused = true;
      if (done == TPhase::Top) emit RowsFilled();
      Schedule();
      return true;
    }
    default:
      break;
  }
  // The connection is gone: that is reported as any loss of it is.
  FPhase = TPhase::Idle;
  FActive = false;
  return false;
}

bool TKvMailboxSubjects::TakeError() {
  // The component reports a refused command in ES_Error, with the connection kept.
  if (FPhase == TPhase::Idle || !FPop3 || !FPop3->Connected() || FPop3->State() != ES_Error)
    return false;
  if (FPhase == TPhase::Top) FTopRefused = true;
  return true;
}

}  // namespace kv
