#pragma once
// The style-sheet reader: finds the references a style sheet makes to other
// files (url(...) values and @import rules) so that they can be followed and
// rewritten. Pure text functions: nothing is read, admitted or logged here.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One reference inside a style sheet: the URL text is sheet[start, end),
// without its quotes. import is true for an @import rule (by string or by
// url()), false for every other url() value.
struct StyleLink {
  std::size_t start = 0;
  std::size_t end = 0;
  bool import = false;
};

// Appends to links, in the order of the text, every reference of the style
// sheet css. Comments and strings that are not references are passed over;
// an unterminated comment, string or url() ends the search at its start, so
// its bytes are never taken for a link. References that hold a backslash
// escape, are empty, are data: URLs or name a place in the same document
// ("#id") are not listed: they are left as they are. With html_attribute set
// the text is the value of a style attribute, where a quote may also be
// written as the entity &quot; or &#39;.
void FindStyleLinks(std::string_view css, bool html_attribute, std::vector<StyleLink>* links);
