// TKvMIMEParser: the message's lines, its header field list and its root part.
#include "KvMIMEParser.h"

#include <algorithm>
#include <cstring>

#include "KvFileBytes.h"
#include "KvMIMEBufferPool.h"
#include "KvMIMEHeaderCodec.h"
#include "KvPartFactory.h"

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

void TKvMIMEParser::Parse() {
  enum class TState { Header, Preamble, Body };
  TState state = TState::Header;
  // The continuation lines behind a field, joined; and where they lie in the message, which
  // the entry views when they are joined there the same way.
  std::string pending;
  bool hasPending = false;
  const char* pendingBegin = nullptr;
  const char* pendingEnd = nullptr;
  std::string encodingText;
  std::string boundaryLine;
  const std::string_view text = FLines.RawText();
  const char* headerStart = nullptr;
  const char* bodyStart = text.data() + text.size();  // where the body begins, once known
  TParseContext context;
  context.Defects = &FDefects;
  context.Text = text;
  context.Holder = FBuffer;

  auto flushPending = [&] {
    if (hasPending)
      FHeader.AddContinuation(pending, std::string_view(pendingBegin, pendingEnd - pendingBegin));
    pending.clear();
    hasPending = false;
  };

  // The root read as text/plain of its whole body: a multipart it cannot split.
  auto rootAsText = [&] {
    FRootPart->FLines.AssignView(TailFrom(text, bodyStart));
    if (ReadAsTextIfUnsplittable(FRootPart, context)) {
      auto& root = static_cast<TKvMIMETextPart&>(*FRootPart);
      root.FEncodingKnown = true;
      root.FCharset = FHeader.GetCharset();
      root.FSection = "1";
    }
  };

  // Creates the root part from the header; `body` is where the body begins. Returns the
  // state the parse goes on in.
  auto chooseRoot = [&](const char* body) -> TState {
    bodyStart = body;
    TPartHeader h;
    h.TypeValue = std::string(Trim(FHeader.GetContentType()));
    h.HasType = !h.TypeValue.empty();
    h.Disposition = std::string(Trim(FHeader.GetFieldValue("Content-Disposition")));
    h.ContentID = std::string(Trim(FHeader.GetFieldValue("Content-ID")));
    h.ContentBase = std::string(Trim(FHeader.GetFieldValue("Content-Base")));
    h.ContentLocation = std::string(Trim(FHeader.GetFieldValue("Content-Location")));
    h.Encoding = encodingText;
    h.HasEncoding = !encodingText.empty();
    TKvMIMEPart& root = MakePart(h, 0, context, FRootPart, "1");
    if (dynamic_cast<TKvMimeMulPart*>(&root)) {
      root.FSection.clear();  // a multipart root has no number of its own
      if (!root.FBoundary.empty()) {
        boundaryLine = root.FBoundary;
        return TState::Preamble;
      }
      rootAsText();
    }
    if (auto* textPart = dynamic_cast<TKvMIMETextPart*>(FRootPart.get())) {
      // The root text part holds only the body; its header is the message's.
      textPart->FEncodingKnown = true;
      textPart->FCharset = FHeader.GetCharset();
      if (textPart->FLines.Empty()) textPart->FLines.AssignView(TailFrom(text, body));
      return TState::Body;
    }
    // An attachment part reads the message header as its own.
    FRootPart->FLines.AssignView(TailFrom(text, headerStart ? headerStart : body));
    return TState::Body;
  };

  std::size_t i = 0;
  for (auto it = FLines.begin(), e = FLines.end(); it != e; ++it, ++i) {
    const std::string_view line = *it;
    if (state == TState::Preamble) {
      // The root's lines begin with its first delimiter line.
      TDelimiter kind = DelimiterKind(line, boundaryLine);
      if (kind != TDelimiter::None && IsNestedDelimiter(line, boundaryLine, context))
        kind = TDelimiter::None;
      if (kind == TDelimiter::Open) {
        FRootPart->FLines.AssignView(TailFrom(text, it.LineStart()));
        state = TState::Body;
        break;
      }
      if (kind == TDelimiter::Close) break;  // closed before it opened: no parts
      continue;
    }
    if (Trim(line).empty()) {
      if (i == 0) continue;  // a blank first line is skipped
      flushPending();
      state = chooseRoot(it.NextStart());
      if (state == TState::Body) break;
      continue;
    }
    if (i == 0 && line.substr(0, 5) == "From ") {
      // An mbox separator in front of the header.
      context.Defect("", TDefectKind::MboxFromLine, DefectQuote(line));
      continue;
    }
    // A header line.
    std::size_t colon = 0;
    const THeaderLine kind = ClassifyHeaderLine(
        line,
        [&] {
          auto next = it;
          return ++next == e ? std::string_view() : *next;
        },
        colon);
    if (kind == THeaderLine::BodyStart) {
      context.Defect("", TDefectKind::ColonlessHeaderLine, "body begins at " + DefectQuote(line));
      flushPending();
      if (!headerStart) headerStart = it.LineStart();
      state = chooseRoot(it.LineStart());
      if (state == TState::Body) break;
      // A multipart: this line may be its first delimiter.
      TDelimiter d = DelimiterKind(line, boundaryLine);
      if (d != TDelimiter::None && IsNestedDelimiter(line, boundaryLine, context))
        d = TDelimiter::None;
      if (d == TDelimiter::Open) {
        FRootPart->FLines.AssignView(TailFrom(text, it.LineStart()));
        state = TState::Body;
        break;
      }
      if (d == TDelimiter::Close) break;
      continue;
    }
    if (!headerStart) headerStart = it.LineStart();
    if (kind == THeaderLine::Continuation) {
      if (hasPending) pending += "\r\n";
      if (!hasPending) pendingBegin = line.data();
      pendingEnd = line.data() + line.size();
      if (line.front() != ' ' && line.front() != '\t') {
        // A fold that lost its blank gets one, so that the field unfolds as sent.
        context.Defect("", TDefectKind::ColonlessHeaderLine,
                       "joined to the field before: " + DefectQuote(line));
        pending += ' ';
      }
      pending += line;
      hasPending = true;
      continue;
    }
    flushPending();
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (SameText(Trim(name), "Content-Transfer-Encoding")) encodingText = Trim(value);
    FHeader.AddField(line, colon);
  }
  if (state == TState::Header) {
    flushPending();
    // A message that is all header still has a (bodiless) root.
    if (!FLines.Empty()) state = chooseRoot(text.data() + text.size());
  }
  // A multipart root whose boundary never opens is its body as text.
  if (state == TState::Preamble) rootAsText();
  if (FRootPart) FRootPart->Parse(context);
}

}  // namespace kv
