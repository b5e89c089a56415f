#include "KvPartFactory.h"

#include "KvMIMEHeaderCodec.h"

namespace kv {

namespace {

bool IsMultipartClass(const TKvMIMEPartClass& c) {
  return c.Name == TKvMIMEMulMixedPart::kClassName || c.Name == TKvMIMEResPart::kClassName ||
         c.Name == TKvMIMETxtHtmlPart::kClassName;
}

bool IsTextClass(const TKvMIMEPartClass& c) {
  return c.Name == TKvMIMETextPart::kClassName || c.Name == TKvMIMEHtmlPart::kClassName;
}

TKvMIMEPartClass ClassFor(std::string_view mediaType, bool attachment, int depth, int maxDepth) {
  if (mediaType.substr(0, 10) == "multipart/") {
    if (depth >= maxDepth) return PartClassOf<TKvMIMEStreamPart>();
    // signed, report, digest and the like are split and read like mixed.
    const TKvMIMEPartClass c = GetPartClass(mediaType, true);
    return IsMultipartClass(c) ? c : PartClassOf<TKvMIMEMulMixedPart>();
  }
  // A type without a class of its own is kept as an attachment, known to the system or not.
  const TKvMIMEPartClass c = GetPartClass(mediaType, true);
  return attachment && IsTextClass(c) ? PartClassOf<TKvMIMEStreamPart>() : c;
}

}  // namespace

TKvMIMEPart& MakePart(const TPartHeader& header, int depth, TParseContext& context,
                      std::unique_ptr<TKvMIMEPart>& slot) {
  std::string media = MediaTypeOf(header.TypeValue);
  if (media.empty()) media = "text/plain";  // RFC 2045: no type, or not a type
  const bool attachment = SameText(ValueHead(header.Disposition), "attachment");
  slot = ClassFor(media, attachment, depth, context.MaxDepth).Create();
  ++context.PartsMade;
  TKvMIMEPart& part = *slot;
  part.FDepth = depth;
  ApplyHeader(part, header);
  if (dynamic_cast<TKvMimeMulPart*>(&part)) part.FBoundary = ReadBoundary(header.TypeValue);
  return part;
}

}  // namespace kv
