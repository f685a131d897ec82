#pragma once
// The check that the style-sheet fuzz target and the corpus replay test run
// on every input: empty when the input passed, else what went wrong.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/html/style_sheet.h"

namespace stylefuzz {

// The first byte chooses the mode (a style attribute when odd); the rest is
// the sheet. Every reference found must lie inside the text, after the one
// before it, and be a clean URL text. Replacing every reference by "x" must
// give a sheet in which exactly the same places are found again, each now
// "x": a rewrite never changes what the rest of the sheet means.
inline std::string CheckStyleSheet(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return "";
  const bool attribute = (data[0] & 1) != 0;
  const std::string_view css(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<StyleLink> links;
  FindStyleLinks(css, attribute, &links);
  std::size_t previous_end = 0;
  std::string rewritten;
  for (const StyleLink& link : links) {
    if (link.start < previous_end || link.start >= link.end || link.end > css.size()) return "reference out of order";
    const std::string_view text = css.substr(link.start, link.end - link.start);
    if (text.find('\\') != std::string_view::npos || text.find('\n') != std::string_view::npos) {
      return "reference holds an escape or a newline";
    }
    if (text[0] == '#' || (text.size() >= 5 && (text[0] | 0x20) == 'd' && (text[1] | 0x20) == 'a' &&
                           (text[2] | 0x20) == 't' && (text[3] | 0x20) == 'a' && text[4] == ':')) {
      return "data: or same-document reference listed";
    }
    rewritten.append(css.substr(previous_end, link.start - previous_end));
    rewritten += 'x';
    previous_end = link.end;
  }
  rewritten.append(css.substr(previous_end));
  std::vector<StyleLink> again;
  FindStyleLinks(rewritten, attribute, &again);
  if (again.size() != links.size()) return "rewriting changed the references found";
  for (const StyleLink& link : again) {
    if (link.end != link.start + 1 || rewritten[link.start] != 'x') return "rewritten reference moved";
  }
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (links[i].import != again[i].import) return "rewriting changed an import";
  }
  return "";
}

}  // namespace stylefuzz
