// TKvMIMEParser: the message's lines, its header field list and its root part.
#include "KvMIMEParser.h"

#include <algorithm>
#include <cstring>

#include "KvFileBytes.h"
#include "KvMIMEBufferPool.h"
#include "KvMIMEHeaderCodec.h"
#include "KvPartFactory.h"
#include "KvPartHeaderScan.h"

namespace kv {

TKvMIMEParser::TKvMIMEParser() = default;
TKvMIMEParser::~TKvMIMEParser() {
  FRootPart.reset();
  FBuffer.reset();
}

void TKvMIMEParser::LoadFromFile(const std::string& path) {
  // Read first: a file that cannot be read leaves the previous message as it was.
  std::string bytes;
  ReadFileInto(path, bytes, nullptr, TakeBuffer);
  Load(std::move(bytes));
}

void TKvMIMEParser::LoadFromStream(TMemoryStream& stream) {
  LoadFromBytes(std::string(stream.Remaining()));
}

void TKvMIMEParser::LoadFromBytes(std::string bytes) {
  Load(std::move(bytes));
}

void TKvMIMEParser::Load(std::string bytes) {
  FRootPart.reset();
  FLines.Clear();
  FHeader.FFields.Clear();
  FHeader.Reindex();
  FDefects.clear();
  FDecodeDefectsAdded = false;
  FBuffer.reset();
  // A NUL is a byte like any other: binary parts hold them, and UTF-16 text is full of them.
  FBuffer = ShareBuffer(std::move(bytes));
  FHeader.FFields.SetBytes(FBuffer);
  FLines.AssignView(*FBuffer);
  Parse();
}

const TMIMEDefects& TKvMIMEParser::Defects() const {
  if (!FDecodeDefectsAdded) {
    FDecodeDefectsAdded = true;
    AddHeaderDefects(FHeader, FDefects);
    if (FRootPart) AddDecodeDefects(*FRootPart, RawBytes(), FDefects);
  }
  return FDefects;
}

// The message header's lines into its field list, and their repairs into the defects: the
// continuation lines behind a field are joined into one entry, a view of the message where
// they are joined there the same way.
class TMessageHeaderSink : public THeaderLineSink {
 public:
  TMessageHeaderSink(TKvMIMEHeader& header, TParseContext& context)
      : FHeader(header), FContext(context) {}

  void Field(std::string_view line, std::size_t colon) override {
    Flush();
    FHeader.AddField(line, colon);
  }
  void Continuation(std::string_view line) override {
    if (FHasPending) FPending += "\r\n";
    if (!FHasPending) FBegin = line.data();
    FEnd = line.data() + line.size();
    // A fold that lost its blank gets one, so that the field unfolds as sent.
    if (line.front() != ' ' && line.front() != '\t') FPending += ' ';
    FPending += line;
    FHasPending = true;
  }
  void Colonless(std::string_view line, bool endedHeader) override {
    TPartHeader h;
    h.Colonless = line;
    h.ColonlessEndedHeader = endedHeader;
    FContext.Defect("", TDefectKind::ColonlessHeaderLine, ColonlessDetail(h));
  }
  void MboxSeparator(std::string_view line) override {
    FContext.Defect("", TDefectKind::MboxFromLine, DefectQuote(line));
  }
  void Flush() {
    if (FHasPending)
      FHeader.AddContinuation(FPending,
                              std::string_view(FBegin, static_cast<std::size_t>(FEnd - FBegin)));
    FPending.clear();
    FHasPending = false;
  }

 private:
  TKvMIMEHeader& FHeader;
  TParseContext& FContext;
  std::string FPending;
  bool FHasPending = false;
  const char* FBegin = nullptr;
  const char* FEnd = nullptr;
};

void TKvMIMEParser::Parse() {
  if (FLines.Empty()) return;
  const std::string_view text = FLines.RawText();
  TParseContext context;
  context.Defects = &FDefects;
  context.Text = text;
  context.Holder = FBuffer;

  TMessageHeaderSink sink(FHeader, context);
  THeaderReadOptions options;
  options.Message = true;
  options.Sink = &sink;
  const TPartHeader h = ReadHeader(text, options);
  sink.Flush();
  // A message that is all header still has a (bodiless) root.
  const char* const body = h.BodyStart ? h.BodyStart : text.data() + text.size();

  TKvMIMEPart& root = MakePart(h, 0, context, FRootPart, "1");
  if (dynamic_cast<TKvMimeMulPart*>(&root)) {
    root.FSection.clear();  // a multipart root has no number of its own
    if (!root.FBoundary.empty()) {
      // The root's lines begin with its first delimiter line.
      const TDelimiterLine d = FirstOwnDelimiter(TailFrom(text, body), root.FBoundary, context);
      if (d.Kind == TDelimiter::Open) {
        root.FLines.AssignView(TailFrom(text, d.Start));
        root.Parse(context);
        return;
      }
    }
    // A multipart it cannot split: the root is text/plain of its whole body.
    FRootPart->FLines.AssignView(TailFrom(text, body));
    if (ReadAsTextIfUnsplittable(FRootPart, context)) FRootPart->FSection = "1";
  }
  if (auto* textPart = dynamic_cast<TKvMIMETextPart*>(FRootPart.get())) {
    // The root text part holds only the body; its header is the message's.
    textPart->FEncodingKnown = true;
    textPart->FCharset = FHeader.GetCharset();
    if (textPart->FLines.Empty()) textPart->FLines.AssignView(TailFrom(text, body));
  } else if (!dynamic_cast<TKvMimeMulPart*>(FRootPart.get())) {
    // An attachment part reads the message header as its own.
    FRootPart->FLines.AssignView(TailFrom(text, h.HeaderStart ? h.HeaderStart : body));
  }
  FRootPart->Parse(context);
}

}  // namespace kv
