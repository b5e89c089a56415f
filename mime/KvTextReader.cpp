#include "KvTextReader.h"

#include <algorithm>
#include <utility>

namespace kv {

TTextReader::TTextReader(std::shared_ptr<const std::string> holder, std::string_view body,
                         TMIMEEncoding encoding, std::string charset, std::size_t pieceInput,
                         bool html)
    : FHolder(std::move(holder)),
      FBodyView(body),
      FEncoding(encoding),
      FCharset(std::move(charset)),
      FPieceInput(pieceInput),
      FHtml(html) {}

const TTextFacts& TTextReader::Facts() {
  if (!FStarted) Start();
  return FUtf8.Facts();
}

// The body is read through once to choose the conversion (its labels decide by the whole
// text), then again as the runs are asked for.
void TTextReader::Start() {
  FStarted = true;
  const auto replay = [this](const std::function<void(std::string_view)>& sink) {
    TBodyReader reader(FBodyView, FEncoding, true, false, FPieceInput);
    for (std::string_view piece; !FUtf8.Enough() && reader.Next(piece);)
      if (!piece.empty()) sink(piece);
  };
  if (FHtml && !LabelDecides(FCharset)) {
    // The start of the text, for the charset its <meta> may declare.
    std::string head;
    TBodyReader reader(FBodyView, FEncoding, true, false, FPieceInput);
    for (std::string_view piece; head.size() < 1024 && reader.Next(piece);) head.append(piece);
    FCharset = TextCharset(FCharset, true, head);
  }
  if (FUtf8.Plan(FCharset, replay)) {
    FBody.emplace(FBodyView, FEncoding, true, false, FPieceInput);
  } else {
    FOut = ToUtf8(DecodeBody(FBodyView, FEncoding, true), FCharset);
    FDone = true;
  }
}

void TTextReader::Pull() {
  // A body that decodes to itself comes as one view of it: it is converted a piece at a
  // time all the same, so that its text is never whole in memory.
  if (!FPending.empty() || FBody->Next(FPending)) {
    const std::string_view piece = FPending.substr(0, FPieceInput);
    FPending.remove_prefix(piece.size());
    FUtf8.Convert(piece, FOut);
  } else {
    FUtf8.End(FOut);
    FDone = true;
    FBody.reset();
  }
}

std::string TTextReader::Next(std::size_t maxBytes) {
  if (!FStarted) Start();
  maxBytes = std::max<std::size_t>(maxBytes, 1);
  // Four bytes more than asked for show whether the run's last character goes on.
  while (FOut.size() - FPos < maxBytes + 4 && !FDone) Pull();
  const std::size_t left = FOut.size() - FPos;
  if (left == 0) return {};
  std::size_t n = std::min(maxBytes, left);
  const auto continues = [this](std::size_t at) {
    return (static_cast<unsigned char>(FOut[FPos + at]) & 0xC0) == 0x80;
  };
  if (n < left) {
    std::size_t k = n;
    while (k > 0 && continues(k)) --k;
    if (k == 0) {
      k = n;
      while (k < left && continues(k)) ++k;
    }
    n = k;
  }
  std::string run = FOut.substr(FPos, n);
  FPos += n;
  // Handed-out text goes once it is the larger half, so that a text held whole (the
  // conversion that needs it whole) is not moved for every run.
  if (FPos == FOut.size()) {
    FOut.clear();
    FPos = 0;
  } else if (FPos > FOut.size() / 2) {
    FOut.erase(0, FPos);
    FPos = 0;
  }
  return run;
}

}  // namespace kv
