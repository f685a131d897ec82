#pragma once
// The checks that the style-sheet fuzz targets and the corpus replay test
// run on every input: empty when the input passed, else what went wrong.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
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


// What the streaming reader handed on: the sheet joined again, the
// references (held or not) as FindStyleLinks lists them, and whether each
// was held.
struct StreamRecord final : StyleSheetSink {
  void Text(std::string_view bytes) override { joined.append(bytes); }
  void Link(std::size_t offset, std::string_view url, bool import) override {
    if (offset != joined.size()) misplaced = true;
    joined.append(url);
    links.push_back(StyleLink{offset, offset + url.size(), import});
    held.push_back(true);
  }
  void LinkNotHeld(std::size_t offset, std::size_t length, bool import) override {
    links.push_back(StyleLink{offset, offset + length, import});
    held.push_back(false);
  }
  std::string joined;
  std::vector<StyleLink> links;
  std::vector<bool> held;
  bool misplaced = false;
};

// The first byte chooses the mode (a style attribute when odd) and the
// reader's limit (none, or a few bytes); the second seeds where the sheet is
// cut; the rest is the sheet. Read in pieces cut there, the sheet must come
// through whole and in order, with the references that reading it whole
// finds, at the same places. A reference is held only up to the limit: a
// held one is no longer, one not held is longer or has more than the limit
// of blanks before its ')'. Between two pieces the reader keeps no more
// than twice the limit and a few bytes.
inline std::string CheckStyleSheetStream(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return "";
  constexpr std::size_t kLimits[] = {std::numeric_limits<std::size_t>::max(), 0, 1, 2, 5, 8, 16, 64};
  const bool attribute = (data[0] & 1) != 0;
  const std::size_t limit = kLimits[(data[0] >> 1) & 7];
  const std::string_view css(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<StyleLink> whole;
  FindStyleLinks(css, attribute, &whole);

  StreamRecord record;
  StyleSheetReader reader(attribute, limit, &record);
  std::uint32_t seed = data[1] * 2654435761u + 1;
  std::size_t at = 0;
  while (at < css.size()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(css.size() - at, (seed >> 16) % 19);
    reader.Read(css.substr(at, piece));
    at += piece;
    if (limit <= 64 && at - record.joined.size() > 2 * limit + 16) return "reader held too much";
  }
  reader.Finish();
  if (record.joined != css) return "streamed bytes differ from the sheet";
  if (record.misplaced) return "reference passed on out of place";
  if (record.links.size() != whole.size()) return "streamed references differ in number";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const StyleLink& a = whole[i];
    const StyleLink& b = record.links[i];
    if (a.start != b.start || a.end != b.end || a.import != b.import) return "streamed reference differs";
    const std::size_t length = a.end - a.start;
    if (record.held[i] && length > limit) return "reference held past the limit";
    if (!record.held[i] && length <= limit) {
      const std::size_t close = css.find(')', a.end);
      if (close == std::string_view::npos || close - a.end <= limit) return "reference not held without cause";
    }
  }
  return "";
}

}  // namespace stylefuzz
