#pragma once
// Small text and stream helpers shared by the html layer: matching a leading
// word, reading a delimited chunk of a record's body, and writing bytes.
#include <cstdio>
#include <string_view>

#include "crawlmere/base/ascii.h"

struct UrlRecord;

namespace html_text {

// The text begins with word and then a whitespace character (or, with
// allow_close, a '>').
inline bool StartsWithWord(std::string_view text, std::string_view word, bool allow_close = false) {
  if (!ascii::StartsWithNoCase(text, word) || text.size() == word.size()) return false;
  char next = text[word.size()];
  return ascii::IsSpace(next) || (allow_close && next == '>');
}

// Reads one delimited chunk of the record's body into dynamic string key and
// returns its bytes (a zero byte that ended the chunk included); empty at the
// end of the body. The view lives until key is next changed.
std::string_view ReadChunk(UrlRecord* record, int key, const char* delimiters);

inline void Write(std::FILE* output, std::string_view bytes) {
  if (output != nullptr && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), output);
}

}  // namespace html_text
