// The text of an HTML body without its markup, for the full-text index and the snippet: tags,
// comments, scripts and styles dropped, character references decoded, block ends as line
// ends. Not a renderer: good enough to find the words a reader sees.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Stops once `maxBytes` of text are made (cut at a character boundary).
std::string HtmlToText(std::string_view html, std::size_t maxBytes);

}  // namespace kv
