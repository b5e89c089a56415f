// The text of a text part as UTF-8, read a run at a time: a big HTML body goes into the
// window's page without its whole UTF-8 (or its whole decoded bytes) in memory at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KvBodyDecode.h"
#include "KvCharset.h"

namespace kv {

class TTextReader {
 public:
  // `body` is a text part's body as sent (see TKvMIMETextPart::GetText), within the bytes
  // `holder` keeps alive; `charset` is the part's label, and `html` says the part is HTML
  // (whose own <meta> may name its charset, TextCharset). The body is decoded `pieceInput`
  // bytes at a time.
  TTextReader(std::shared_ptr<const std::string> holder, std::string_view body,
              TMIMEEncoding encoding, std::string charset,
              std::size_t pieceInput = kDecodePieceInput, bool html = false);
  // The next run of the text, at most `maxBytes` long unless one character is longer; never
  // a character split. "" at the end. The runs joined are what GetTextUtf8 gives for the part.
  std::string Next(std::size_t maxBytes);
  // What reading the text found of its bytes (read through once on the first call of
  // either; see TTextFacts).
  const TTextFacts& Facts();

 private:
  void Start();
  void Pull();

  std::shared_ptr<const std::string> FHolder;
  std::string_view FBodyView;
  TMIMEEncoding FEncoding;
  std::string FCharset;
  std::size_t FPieceInput;
  bool FHtml;
  bool FStarted = false;
  bool FDone = false;
  std::optional<TBodyReader> FBody;
  std::string_view FPending;  // of the decoder's last piece, not yet converted
  TUtf8Pieces FUtf8;
  std::string FOut;  // converted text not yet handed out, from FPos
  std::size_t FPos = 0;
};

}  // namespace kv
