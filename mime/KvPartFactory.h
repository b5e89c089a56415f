// Making the parts of a message: one path for the root and for every sub-part.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KvMIMEDefects.h"
#include "KvMIMELimits.h"
#include "KvMIMEParser.h"
#include "KvPartHeaderScan.h"

namespace kv {

// What the parts of one parse share.
struct TParseContext {
  std::size_t PartsMade = 0;  // the root included
  std::size_t MaxParts = kMaxParts;
  int MaxDepth = kMaxMultipartDepth;
  TMIMEDefects* Defects = nullptr;  // where repairs are recorded; none for a part alone
  std::string_view Text;            // the bytes all parts lie in
  // A share of the bytes Text lies in, when they are shared: parts hand it on with their
  // bodies, decoded when asked.
  std::shared_ptr<const std::string> Holder;
  bool Full() const { return PartsMade >= MaxParts; }
  void Defect(std::string part, TDefectKind kind, std::string detail) {
    if (Defects) Defects->push_back({std::move(part), kind, std::move(detail)});
  }
  // The delimiter lines of every boundary parameter in Text, lower case and sorted, found
  // at the first call: a line that begins with one boundary may be the delimiter of a
  // longer one nested inside.
  const std::vector<std::string>& DeclaredBoundaries();
  bool DeclaredFound() const { return FDeclaredFound; }
  // The delimiter lines of the multipart parts made so far that end in "-" or a blank, lower
  // case and sorted: those a line of another boundary and "--" or padding is weighed
  // against without the scan of DeclaredBoundaries.
  void NoteBoundary(std::string_view delimiterLine);
  const std::vector<std::string>& KnownBoundaries() const { return FKnown; }

 private:
  bool FDeclaredFound = false;
  std::vector<std::string> FDeclared;
  std::vector<std::string> FKnown;
};

// A delimiter line of `boundary` that belongs to a longer declared boundary: the longest
// declared boundary that matches a line wins. Only "--" and blanks behind ours are weighed
// against the boundaries of the parts made so far (and the full list, when some other line
// made it): it spares the scan of the whole text on every closing delimiter line.
bool IsNestedDelimiter(std::string_view line, std::string_view boundary, TParseContext& context);

// Makes the part for `header` at `depth` multipart levels below the root into `slot`,
// counts it in `context` and sets its header values, its depth, its section number and
// (multipart) its boundary. The class is GetPartClass's for the media type (`defaultType`
// without one: text/plain, message/rfc822 in a digest), any type outside its table a
// TKvMIMEStreamPart, except: a multipart nested too deep to split is kept whole as a
// TKvMIMEStreamPart, a multipart type without a multipart class splits like
// multipart/mixed, and a text part with an "attachment" disposition is a TKvMIMEStreamPart.
// A multipart without a boundary gets an empty FBoundary (ReadAsTextIfUnsplittable mends it).
TKvMIMEPart& MakePart(const TPartHeader& header, int depth, TParseContext& context,
                      std::unique_ptr<TKvMIMEPart>& slot, std::string section,
                      std::string_view defaultType = "text/plain");

// A multipart in `slot` without a boundary, or whose lines hold no opening delimiter, is
// replaced by a text/plain part of the same lines and header values, and the fact recorded
// as a defect. A part's lines must be set first. True when it was replaced.
bool ReadAsTextIfUnsplittable(std::unique_ptr<TKvMIMEPart>& slot, TParseContext& context);

// The first delimiter line of `boundary` in `text` that is not one of a longer nested
// boundary; Kind None when there is none.
TDelimiterLine FirstOwnDelimiter(std::string_view text, std::string_view boundary,
                                 TParseContext& context);
// A multipart's lines hold an opening delimiter of its boundary before any closing one.
bool HasOpeningDelimiter(const TKvMIMEPart& multipart, TParseContext& context);

}  // namespace kv
