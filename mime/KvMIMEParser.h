// Unit KvMIMEParser: a message as a header field list and a tree of parts, one class per
// content type, with transfer decoding of bodies and attachment names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KvCharset.h"
#include "KvEmailCommon.h"
#include "KvFieldList.h"
#include "KvMIMEDefects.h"
#include "KvMIMELimits.h"
#include "KvMIMELines.h"
#include "KvStringList.h"

namespace kv {

inline constexpr const char* kNoBoundaryText = "没有找到分隔符，邮件文件可能无效";

// A parse error with the text above.
class EMIMEError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Transfer encodings and content types -----------------------------------------

enum TMIMEEncoding : std::uint8_t {
  ME_Base64 = 0,
  ME_QuotedPrintable = 1,
  ME_7Bit = 2,
  ME_8Bit = 3,
  ME_Binary = 4,
  ME_UUEncode = 5,  // x-uuencode, uuencode, x-uue
};

// A Content-Transfer-Encoding value, already trimmed; unknown or empty is 7bit.
TMIMEEncoding GetTransferEncoding(std::string_view name);

inline constexpr std::array<std::string_view, 6> ContentTypeNames = {
    "text/plain",
    "text/html",
    "multipart/mixed",
    "multipart/related",
    "multipart/alternative",
    "application/octet-stream",
};

// The delimiter line "--" + boundary of a Content-Type value (the boundary parameter,
// quoted or not); raises EMIMEError kNoBoundaryText when there is none.
std::string ReadBoundary(std::string_view contentTypeValue);

// ---- Message header ------------------------------------------------------------------

class TMessageHeaderSink;

class TKvMIMEHeader {
 public:
  // Field entries "name=value" (name and value as written) and continuation entries
  // (the folded lines behind a field, joined with CR LF), in header order.
  TFieldList FFields;

  // The first field of that name (ignoring case) with its continuation lines, untrimmed.
  std::string GetFieldValue(std::string_view name) const;
  std::string GetContentType() const;
  // The Date field; the current local time without one. Raises EConvertError.
  TDateTime GetDate() const;
  // "name <address>" of the first address, name decoded; a value without a blank as is.
  std::string GetFrom() const;
  std::string GetTo() const;
  // Trimmed, encoded words decoded (bytes, no charset conversion).
  std::string GetSubject() const;

  // The same texts as UTF-8: unfolded, each encoded word from its own charset, raw bytes
  // by HeaderBytesToUtf8 (UTF-8 when valid, then the message's charset, GetCharset). From
  // and To hold every address of the field (ReadAddressField's text).
  std::string GetFromUtf8() const;
  std::string GetToUtf8() const;
  std::string GetSubjectUtf8() const;
  // The charset parameter of the message's Content-Type, or empty.
  std::string GetCharset() const;

  // Forgets the lookup index; call after changing FFields other than by appending.
  void Reindex() { FNameHashes.clear(); }

 private:
  friend class TKvMIMEParser;
  friend class TMessageHeaderSink;  // the parser's reader of the message header
  // Appends the field line `line` of the message's bytes, its colon at `colon`.
  void AddField(std::string_view line, std::size_t colon);
  // Appends a continuation entry; `bytes` is where its lines lie in the message.
  void AddContinuation(std::string_view text, std::string_view bytes);
  void HashLast();
  std::string AddressOf(std::string_view field, bool utf8) const;
  long IndexOfName(std::string_view name) const;
  // Case-folded hashes of the entries' names, so that a lookup in a header of many
  // thousand lines does not compare every name.
  mutable std::vector<std::uint32_t> FNameHashes;
};

// ---- Parts ---------------------------------------------------------------------------

struct TParseContext;
class TPartBytes;  // KvBodyDecode.h

class TKvMIMEPart {
 public:
  TKvMIMEPart();
  virtual ~TKvMIMEPart();
  TKvMIMEPart(const TKvMIMEPart&) = delete;
  TKvMIMEPart& operator=(const TKvMIMEPart&) = delete;

  // Called once by the part's creator after it has filled FLines. A part parsed on its
  // own counts as the root of its parse.
  void Parse();
  // The same within a parse whose parts share `context` (the part budget and limits).
  virtual void Parse(TParseContext& context);
  static constexpr std::string_view kClassName = "TKvMIMEPart";
  virtual std::string_view ClassName() const { return kClassName; }

  // The part's raw lines: for a sub-part its own header, an empty line and its body;
  // for the root text part only the body.
  TKvMIMELines FLines;
  std::string FBoundary;  // multipart: the delimiter line "--" + boundary
  TMIMEEncoding FEncoding = ME_7Bit;
  std::string FContentType;  // the type the class stands for
  // The part's own header values, each with its continuation lines joined by CR LF.
  // Filled for every part from its own header (the message header for the root).
  std::string FTypeValue;
  std::string FDisposition;
  std::string FContentID;
  std::string FContentBase;
  std::string FContentLocation;
  int FDepth = 0;  // multipart levels above this part
  // The part's IMAP section number ("1.2"); "" for a multipart root.
  std::string FSection;
  // The body as sent, before transfer decoding, once the part has found it: a view of the
  // message's bytes. In a part made by hand it views the part's own lines, and is reset
  // when they go.
  std::string_view FBody;

  // The Content-Type as written, "type/subtype" in lower case; FContentType without one.
  // A text part is its class's type (a multipart without a usable boundary is read as
  // text/plain).
  std::string MediaType() const;
  // A Content-Type parameter (name ignoring case), decoded bytes; empty without it.
  std::string GetParameter(std::string_view name) const;
  // Content-Disposition says "attachment".
  bool IsAttachment() const;
  // The Content-ID without white space and angle brackets.
  std::string ContentIdValue() const;
};

class TKvMIMETextPart : public TKvMIMEPart {
 public:
  TKvMIMETextPart();
  using TKvMIMEPart::Parse;
  void Parse(TParseContext& context) override;
  static constexpr std::string_view kClassName = "TKvMIMETextPart";
  std::string_view ClassName() const override { return kClassName; }

  // The decoded body bytes. Consumes the part: a second call gives "".
  std::string GetText();
  // GetText converted from the part's charset to UTF-8 (consumes as well).
  std::string GetTextUtf8();
  // The charset parameter of the part's own Content-Type (the message's for the root).
  const std::string& Charset() const { return FCharset; }

  // FLines holds only the body and FEncoding is decided (the root text part).
  bool FEncodingKnown = false;
  std::string FCharset;
  // What GetTextUtf8 read of the decoded bytes, so that Defects() need not decode them again.
  TTextFacts FTextFacts;
};

class TKvMIMEHtmlPart : public TKvMIMETextPart {
 public:
  TKvMIMEHtmlPart();
  static constexpr std::string_view kClassName = "TKvMIMEHtmlPart";
  std::string_view ClassName() const override { return kClassName; }
};

// An attachment: every part that is neither text/plain, text/html nor multipart, a text
// part whose disposition is "attachment", and a multipart nested too deep to split.
class TKvMIMEStreamPart : public TKvMIMEPart {
 public:
  TKvMIMEStreamPart();
  ~TKvMIMEStreamPart() override;
  using TKvMIMEPart::Parse;
  void Parse(TParseContext& context) override;
  static constexpr std::string_view kClassName = "TKvMIMEStreamPart";
  std::string_view ClassName() const override { return kClassName; }
  // Sets FFileName and FPartName from FDisposition and FTypeValue.
  virtual void ReadAttachmentNames();

  // The decoded value of one parameter piece `name="value"`: its encoded words decoded.
  static std::string DecodeParamValue(std::string_view piece);

  // The decoded bytes are decoded when first asked for, once, by whichever of these comes
  // first; the part may be read on another thread than the one that parsed it.
  std::int64_t DataSize() const { return static_cast<std::int64_t>(Data().size()); }
  // Writes all decoded bytes at the stream's position.
  void SaveToStream(TMemoryStream& stream) const;
  // The decoded bytes, without a copy; a body without a transfer encoding is viewed where
  // it stands in the message.
  std::string_view Data() const;
  // The decoded bytes as a reference that may outlive the part and its parser. The first
  // call moves the bytes into it (a body viewed in the message is copied); Data(),
  // DataSize() and SaveToStream read them there. Not to be called while another thread
  // reads the part.
  std::shared_ptr<const std::string> SharedData();
  // The decoded bytes taken out of the part (a nested message goes to its own parser);
  // Data() is empty afterwards.
  std::string TakeData();
  // The bytes as a handle that outlives the parser without decoding them: a share of the
  // message's bytes with the body and its encoding (or of the decoded bytes, once taken
  // out for SharedData or when the part's lines were its own).
  TPartBytes Content() const;

  // Only an "attachment" disposition gives names. FFileName is its filename parameter,
  // or the Content-Type name when that is missing or empty; decoded bytes, and as UTF-8.
  std::string FFileName;
  std::string FPartName;  // Content-Type name
  std::string FFileNameUtf8;
  std::string FPartNameUtf8;

 private:
  void DecodeOnce() const;
  // The message's bytes the body lies in; none when the part decoded at Parse.
  std::shared_ptr<const std::string> FHolder;
  mutable std::once_flag FDecodeOnce;
  mutable std::string FDecoded;  // the decoded bytes, unless they are a view of the body
  mutable std::string_view FView;
  mutable bool FTaken = false;
  std::shared_ptr<const std::string> FShared;
};

class TKvMimeMulPart : public TKvMIMEPart {
 public:
  TKvMimeMulPart();
  ~TKvMimeMulPart() override;
  using TKvMIMEPart::Parse;
  void Parse(TParseContext& context) override;
  static constexpr std::string_view kClassName = "TKvMimeMulPart";
  std::string_view ClassName() const override { return kClassName; }

  std::size_t PartCount() const { return FParts.size(); }
  // The sub-part at `index`, or nullptr out of range.
  TKvMIMEPart* GetPart(long index) const;
  void ClearParts();
  // multipart/related: the `start` parameter (a Content-ID), or empty.
  std::string Start() const { return GetParameter("start"); }

  std::vector<std::unique_ptr<TKvMIMEPart>> FParts;

 private:
  void Split(TParseContext& context);
};

class TKvMIMETxtHtmlPart : public TKvMimeMulPart {
 public:
  static constexpr std::string_view kClassName = "TKvMIMETxtHtmlPart";
  std::string_view ClassName() const override { return kClassName; }
};

class TKvMIMEResPart : public TKvMimeMulPart {
 public:
  TKvMIMEResPart();
  static constexpr std::string_view kClassName = "TKvMIMEResPart";
  std::string_view ClassName() const override { return kClassName; }
};

class TKvMIMEMulMixedPart : public TKvMimeMulPart {
 public:
  TKvMIMEMulMixedPart();
  static constexpr std::string_view kClassName = "TKvMIMEMulMixedPart";
  std::string_view ClassName() const override { return kClassName; }
};

// A part class: identifies one of the classes and creates empty parts of it. The
// default value is "none".
struct TKvMIMEPartClass {
  std::string_view Name;
  std::unique_ptr<TKvMIMEPart> (*Create)() = nullptr;
  explicit operator bool() const { return Create != nullptr; }
  bool operator==(const TKvMIMEPartClass& o) const { return Create == o.Create; }
};

template <class T>
TKvMIMEPartClass PartClassOf() {
  return {T::kClassName, []() -> std::unique_ptr<TKvMIMEPart> { return std::make_unique<T>(); }};
}

// The class for a content type without parameters: the six names of ContentTypeNames
// (ignoring case), else TKvMIMEStreamPart when the system's content-type database knows
// the type, else none. With `unknownAsStream` every other type is a TKvMIMEStreamPart
// and the database is not asked (loading it costs more than parsing a small message).
TKvMIMEPartClass GetPartClass(std::string_view contentType, bool unknownAsStream = false);

// ---- Parser --------------------------------------------------------------------------

class TKvMIMEParser {
 public:
  TKvMIMEParser();
  ~TKvMIMEParser();
  TKvMIMEParser(const TKvMIMEParser&) = delete;
  TKvMIMEParser& operator=(const TKvMIMEParser&) = delete;

  // The message's bytes as loaded, NUL and all; valid until the next load.
  std::string_view RawBytes() const {
    return FBuffer ? std::string_view(*FBuffer) : std::string_view();
  }
  // The same bytes shared: they stay while anyone holds them (the parts' TPartBytes do).
  std::shared_ptr<const std::string> SharedBytes() const { return FBuffer; }

  // Raises std::runtime_error naming the file when it cannot be read; nothing changes then.
  void LoadFromFile(const std::string& path);
  // The stream's bytes from its Position to its end.
  void LoadFromStream(TMemoryStream& stream);
  // The message's bytes, taken over without a copy. A NUL byte is a byte like any other.
  void LoadFromBytes(std::string bytes);

  TKvMIMEHeader& Header() { return FHeader; }
  const TKvMIMEHeader& Header() const { return FHeader; }
  // The root part of the last load; nullptr before the first and for an empty message.
  // Parts belong to the parser and are gone at the next load.
  TKvMIMEPart* RootPart() const { return FRootPart.get(); }
  // What the last load had to repair, in the order found: the header and the parts' structure
  // as parsed, then what decoding the header texts and the parts finds (worked out at the
  // first call). Valid until the next load.
  const TMIMEDefects& Defects() const;

  TKvMIMELines FLines;  // the message's lines as loaded
  TKvMIMEHeader FHeader;
  std::unique_ptr<TKvMIMEPart> FRootPart;

 private:
  void Load(std::string bytes);
  void Parse();
  // The whole message; FLines and the parts' lines view it. Shared with the parts' bytes
  // handed out, which outlive the next load.
  std::shared_ptr<const std::string> FBuffer;
  mutable TMIMEDefects FDefects;
  mutable bool FDecodeDefectsAdded = false;
};

}  // namespace kv
