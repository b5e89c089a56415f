// The subjects of the mailbox rows, asked for in the background once the login's list is
// in: CAPA once, then pipelined TOP n 0 for the rows in view (the first screenful first,
// the rows scrolled into view later). The user's own operations go first: they hold the
// background work, which lets the replies already asked for come in and sends nothing more
// until they are done. The status bar does not follow the background commands, and a
// server that refuses TOP is asked no more in this session, without a box.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KvEmailComponent.h"

class QListWidget;

namespace kv {

class TKvMIMEParser;
struct TMailView;

// "1=120  Subject": the list entry first, then the subject on one line, or the entry alone.
QString MailboxRowText(const std::string& entry, const TMailView& view);
// From, Date, Subject and the size (KB below a megabyte, else MB), one a line; plain text.
QString MailboxRowToolTip(const TMailView& view, long long size);

class TKvMailboxSubjects : public QObject {
  Q_OBJECT

 public:
  // Fills the rows of `list` (child of it) through `pop3`, whose OnTop it takes.
  TKvMailboxSubjects(QListWidget* list, TKvPop3* pop3);
  ~TKvMailboxSubjects() override;

  // The rows hold the component's mailbox list, as after a login or a refresh: the rows in
  // view are asked for once the present dialogue has ended.
  void Start();
  // The session is over (logout, a new login): nothing more is asked.
  void Stop();
  // While held, no command goes out; the last release goes on where it was.
  void Hold();
  void Release();
  class THold {
   public:
    explicit THold(TKvMailboxSubjects* subjects) : FSubjects(subjects) { FSubjects->Hold(); }
    ~THold() { FSubjects->Release(); }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

   private:
    TKvMailboxSubjects* FSubjects;
  };

  // From the component's OnStateChanged: true when the state belongs to a background
  // command, which the status bar does not show.
  bool StateChanged(TEmailState state);
  // From the component's OnError: true when it is a background command's -ERR, taken here
  // (the connection is sound; TOP is not asked again).
  bool TakeError();

  bool Running() const { return FPhase != TPhase::Idle; }
  bool TopRefused() const { return FTopRefused; }

 signals:
  // A batch of headers has come in and its rows show them.
  void RowsFilled();

 private:
  enum class TPhase : std::uint8_t { Idle, Capa, Top };
  void Schedule();
  void Continue();
  std::vector<long> RowsToAsk();
  void ShowTop(long number, const std::string& head);

  QListWidget* FList;
  QPointer<TKvPop3> FPop3;
  std::unique_ptr<TKvMIMEParser> FParser;
  std::vector<long> FNumbers;          // the message number of each row
  std::vector<long long> FSizes;       // its listed size
  std::vector<bool> FAsked;            // a TOP went out (or will not) for the row
  std::unordered_map<long, int> FRow;  // number to row
  TPhase FPhase = TPhase::Idle;
  bool FActive = false;
  bool FCapaAsked = false;
  bool FTopRefused = false;
  bool FScheduled = false;
  int FHolds = 0;
};

}  // namespace kv
