#include "rows.h"

namespace kv::cli {

std::string Field(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  FieldRuns(s, [&out](std::string_view piece) { out += piece; });
  return out;
}

std::string Row(std::initializer_list<std::string_view> fields) {
  std::string row;
  bool first = true;
  for (const std::string_view field : fields) {
    if (!first) row += '\t';
    first = false;
    FieldRuns(field, [&row](std::string_view piece) { row += piece; });
  }
  row += '\n';
  return row;
}

}  // namespace kv::cli
