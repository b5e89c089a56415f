// What a message shows: the header texts, the body pieces and the attachment rows,
// chosen by one rule that the window and kvmail-cli share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KvEmailCommon.h"

namespace kv {

class TKvMIMEHeader;
class TKvMIMEParser;
class TKvMIMEPart;
class TKvMimeMulPart;

struct TBodyPiece {
  bool Html = false;  // text/html; otherwise text/plain
  std::string Text;   // decoded and converted to UTF-8
};

struct TAttachmentRow {
  std::string PartName;  // Content-Type name parameter, UTF-8; may be empty
  std::string FileName;  // Content-Disposition file name, UTF-8; never empty
  std::string ContentType;
  std::string Data;  // copy of the decoded bytes (see TShowOptions)
  // Without a copy, the part's own bytes: valid until the parser loads the next message.
  std::string_view PartData;
  // Shared with the part (TShowOptions::ShareData): valid as long as someone holds it.
  std::shared_ptr<const std::string> Shared;
  // The decoded bytes, copied or not.
  std::string_view Bytes() const {
    if (Shared) return *Shared;
    return PartData.data() != nullptr ? PartData : Data;
  }
};

// A part that HTML can refer to with a cid: URL.
struct TInlineResource {
  std::string ContentId;  // without the angle brackets
  std::string ContentType;
  std::string Data;  // decoded bytes (see TShowOptions)
  std::string_view PartData;
  std::shared_ptr<const std::string> Shared;
  std::string_view Bytes() const {
    if (Shared) return *Shared;
    return PartData.data() != nullptr ? PartData : Data;
  }
};

struct TShowOptions {
  // The window keeps the bytes past the next load; a one-shot printer needs no copy of a
  // large attachment and reads PartData instead.
  bool CopyData = true;
  // Before CopyData: rows and inline parts share the part's bytes, which outlive the
  // parser's next message without a copy (the window keeps its rows that long).
  bool ShareData = false;
};

struct TMailView {
  std::string Subject;  // UTF-8
  std::string From;
  std::string To;
  std::string DateRaw;     // the Date field as written (trimmed), UTF-8
  bool DateValid = false;  // DateRaw could be read
  TMailDate Date;
  std::vector<TBodyPiece> Body;  // empty: nothing to show, the view is cleared
  std::vector<TAttachmentRow> Attachments;
  std::vector<TInlineResource> Inline;
};

// Walks the parsed message. Text parts are consumed by the walk (each is read once),
// so call this once per load.
TMailView ShowMail(TKvMIMEParser& parser, TShowOptions options = {});
// The steps of ShowMail, for a caller that takes some of them itself (the window walks the
// root's sub-parts with its own ShowAlternative and ShowRelated): the header texts; the
// walk from the root; one part met by the walk of a multipart part; a
// multipart/alternative and a multipart/related part.
TMailView ShowHeader(const TKvMIMEHeader& header);
void ShowRoot(TKvMIMEPart& root, TMailView& view, const TShowOptions& options = {});
void ShowPart(TKvMIMEPart& part, TMailView& view, int depth, const TShowOptions& options = {});
void ShowAlternative(TKvMimeMulPart& part, TMailView& view, int depth,
                     const TShowOptions& options = {});
void ShowRelated(TKvMimeMulPart& part, TMailView& view, int depth,
                 const TShowOptions& options = {});

}  // namespace kv
