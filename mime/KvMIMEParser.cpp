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
  ReturnBuffer(std::move(FBuffer));
}

void TKvMIMEParser::LoadFromFile(const std::string& path) {
  // Read first: a file that cannot be read leaves the previous message as it was.
  std::size_t textLength = 0;
  std::string bytes;
  ReadFileInto(path, bytes, &textLength, TakeBuffer);
  Load(std::move(bytes), textLength);
}

void TKvMIMEParser::LoadFromStream(TMemoryStream& stream) {
  LoadFromBytes(std::string(stream.Remaining()));
}

void TKvMIMEParser::LoadFromBytes(std::string bytes) {
  // A NUL byte ends the text, as for any string list.
  const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) : bytes.size();
  Load(std::move(bytes), length);
}

void TKvMIMEParser::Load(std::string bytes, std::size_t textLength) {
  FRootPart.reset();
  FLines.Clear();
  FHeader.FFields.Clear();
  FHeader.Reindex();
  ReturnBuffer(std::move(FBuffer));
  FBuffer = std::move(bytes);
  FLines.AssignView(std::string_view(FBuffer).substr(0, textLength));
  Parse();
}

void TKvMIMEParser::Parse() {
  enum class TState { Header, Preamble, Body };
  TState state = TState::Header;
  std::string pending;
  bool hasPending = false;
  std::string encodingText;
  std::string boundaryLine;
  const std::string_view text = FLines.RawText();
  const char* headerStart = nullptr;
  TParseContext context;

  auto flushPending = [&] {
    if (hasPending) {
      const std::size_t nameLength = TStringList::NameOf(pending).size();
      FHeader.AddField(std::move(pending), nameLength);
    }
    pending.clear();
    hasPending = false;
  };

  // Creates the root part from the header; returns the state the parse goes on in.
  auto chooseRoot = [&](const char* headerEnd) -> TState {
    TPartHeader h;
    h.TypeValue = std::string(Trim(FHeader.GetContentType()));
    h.HasType = !h.TypeValue.empty();
    h.Disposition = std::string(Trim(FHeader.GetFieldValue("Content-Disposition")));
    h.ContentID = std::string(Trim(FHeader.GetFieldValue("Content-ID")));
    h.ContentBase = std::string(Trim(FHeader.GetFieldValue("Content-Base")));
    h.ContentLocation = std::string(Trim(FHeader.GetFieldValue("Content-Location")));
    h.Encoding = encodingText;
    h.HasEncoding = !encodingText.empty();
    TKvMIMEPart& root = MakePart(h, 0, context, FRootPart);
    if (auto* textPart = dynamic_cast<TKvMIMETextPart*>(&root)) {
      // The root text part holds only the body; its header is the message's.
      textPart->FEncodingKnown = true;
      textPart->FCharset = FHeader.GetCharset();
      return TState::Body;
    }
    if (dynamic_cast<TKvMimeMulPart*>(&root)) {
      boundaryLine = root.FBoundary;
      return TState::Preamble;
    }
    // An attachment part reads the message header as its own.
    root.FLines.AssignView(TailFrom(text, headerStart ? headerStart : headerEnd));
    return TState::Body;
  };

  std::size_t i = 0;
  for (auto it = FLines.begin(), e = FLines.end(); it != e; ++it, ++i) {
    const std::string_view line = *it;
    const std::string_view t = Trim(line);
    if (state == TState::Preamble) {
      // The root's lines begin with its first delimiter line.
      if (!t.empty() && SameText(t, boundaryLine)) {
        FRootPart->FLines.AssignView(TailFrom(text, it.LineStart()));
        state = TState::Body;
        break;
      }
      continue;
    }
    if (t.empty()) {
      if (i == 0) continue;  // a blank first line is skipped
      flushPending();
      state = chooseRoot(it.LineStart());
      if (state == TState::Body) {
        if (FRootPart->FLines.Empty()) FRootPart->FLines.AssignView(TailFrom(text, it.NextStart()));
        break;
      }
      continue;
    }
    // A header line.
    if (!headerStart) headerStart = it.LineStart();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.front() == '\t' || line.front() == ' ') {
      if (hasPending) pending += "\r\n";
      pending += line;
      hasPending = true;
      continue;
    }
    flushPending();
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (SameText(Trim(name), "Content-Transfer-Encoding")) encodingText = Trim(value);
    std::string entry;
    entry.reserve(line.size());
    entry.append(name).append("=").append(value);
    FHeader.AddField(std::move(entry), std::min(name.find('='), name.size()));
  }
  if (state == TState::Header) {
    flushPending();
    // A message that is all header still has a (bodiless) root.
    if (!FLines.Empty()) chooseRoot(text.data() + text.size());
  }
  if (FRootPart) FRootPart->Parse(context);
}

}  // namespace kv
