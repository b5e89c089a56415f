// Making the parts of a message: one path for the root and for every sub-part.
#pragma once

#include <cstddef>
#include <memory>

#include "KvMIMELimits.h"
#include "KvMIMEParser.h"
#include "KvPartHeaderScan.h"

namespace kv {

// What the parts of one parse share.
struct TParseContext {
  std::size_t PartsMade = 0;  // the root included
  std::size_t MaxParts = kMaxParts;
  int MaxDepth = kMaxMultipartDepth;
  bool Full() const { return PartsMade >= MaxParts; }
};

// Makes the part for `header` at `depth` multipart levels below the root into `slot`,
// counts it in `context` and sets its header values, its depth and (multipart) its
// boundary. The class is GetPartClass's for the media type (text/plain without one), any
// type outside its table a TKvMIMEStreamPart, except: a multipart nested too deep to split
// is kept whole as a TKvMIMEStreamPart, a multipart type without a multipart class splits
// like multipart/mixed, and a text part with an "attachment" disposition is a
// TKvMIMEStreamPart.
// A multipart without a boundary raises EMIMEError kNoBoundaryText and stays in `slot`,
// so it remains in the tree when the error leaves the parse.
TKvMIMEPart& MakePart(const TPartHeader& header, int depth, TParseContext& context,
                      std::unique_ptr<TKvMIMEPart>& slot);

}  // namespace kv
