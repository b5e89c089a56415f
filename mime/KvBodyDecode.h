// Body bytes of a part: its lines joined with CR LF and transfer-decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "KvEmailCommon.h"
#include "KvMIMEParser.h"
#include "KvUUDecode.h"

namespace kv {

// The body lines of `body` joined with CR LF (empty lines in front dropped) and decoded.
// With `dotEnds`, a last non-empty line "." ends the text. With `exact`, a body without a
// transfer encoding is its bytes as they stand (LF, lone CR and NUL kept) but the one line
// break that belongs to the delimiter or the message end behind it.
std::string DecodeBody(std::string_view body, TMIMEEncoding encoding, bool dotEnds,
                       bool exact = false);

// The bytes of a body without a transfer encoding that decode to themselves (7bit, 8bit,
// binary): DecodeBody(body, encoding, false, true) is BodyAsIs(body) for them.
bool DecodesAsIs(TMIMEEncoding encoding);
std::string_view BodyAsIs(std::string_view body);

// Receives decoded bytes piece by piece; a piece is valid only during the call.
using TPieceSink = std::function<void(std::string_view piece)>;

// Encoded bytes read per piece: large enough to run the decoders at speed, small enough to
// stay in the cache.
inline constexpr std::size_t kDecodePieceInput = std::size_t(64) << 10;

// DecodeBody(body, encoding, dotEnds, exact) pulled piece by piece, `pieceInput` encoded
// bytes at a time: the pieces joined are its bytes, whatever the body holds. Bodies that
// decode to themselves come as one view of `body`. The body must outlive the reader.
class TBodyReader {
 public:
  TBodyReader(std::string_view body, TMIMEEncoding encoding, bool dotEnds, bool exact,
              std::size_t pieceInput = kDecodePieceInput);
  // The next piece (valid until the next call; may be empty while the decoder waits for
  // more input), false at the end.
  bool Next(std::string_view& piece);

 private:
  enum class TKind { View, Base64, UU, QP, Lines };
  TKind FKind = TKind::View;
  std::string_view FText;  // what is left to read
  std::size_t FPieceInput;
  bool FEnded = false;
  TB64Decoder FB64;
  TQPDecoder FQP;
  TUUDecoder FUU;
  std::string FJoined, FOut;
};

// DecodeBody(body, encoding, false, true) through a small buffer (TBodyReader): the pieces
// given to `sink` joined are its bytes. Bodies that decode to themselves are given as one
// view of `body`.
void DecodeBodyPieces(std::string_view body, TMIMEEncoding encoding, const TPieceSink& sink,
                      std::size_t pieceInput = kDecodePieceInput);

// A part's bytes that may outlive the part and its parser: a share of the bytes its body
// stands in (the message's buffer), that body and its transfer encoding, decoded only when
// asked. Copies share the same bytes.
class TPartBytes {
 public:
  TPartBytes() = default;
  TPartBytes(std::shared_ptr<const std::string> holder, std::string_view body,
             TMIMEEncoding encoding);
  // Bytes that are already decoded.
  static TPartBytes Decoded(std::shared_ptr<const std::string> bytes);
  static TPartBytes Decoded(std::string bytes);

  // Holds bytes (or an empty body) to give.
  explicit operator bool() const { return FHolder != nullptr; }
  // The decoded bytes, decoded now.
  std::string Decode() const;
  // The same, piece by piece (see DecodeBodyPieces).
  void Pieces(const TPieceSink& sink, std::size_t pieceInput = kDecodePieceInput) const;
  // The decoded size; without decoding where the bytes decode to themselves, else through
  // a small buffer.
  std::uint64_t Size() const;
  // The bytes themselves when they need no decoding (else a null view).
  std::string_view AsIs() const;

 private:
  std::shared_ptr<const std::string> FHolder;
  std::string_view FBody;
  TMIMEEncoding FEncoding = ME_Binary;
  bool FDecoded = false;
};

// Every CR in `text` is followed by LF and every LF follows a CR.
bool AllBreaksCrLf(std::string_view text);

}  // namespace kv
