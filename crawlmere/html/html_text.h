#pragma once
// Small text and stream helpers shared by the html layer: C-locale character
// classes, ASCII case-insensitive comparison, and reading a delimited chunk of
// a record's body.
#include <cstdio>
#include <string_view>

struct UrlRecord;

namespace html_text {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualCi(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}
inline bool StartsWithCi(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualCi(text.substr(0, prefix.size()), prefix);
}
inline bool EndsWithCi(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualCi(text.substr(text.size() - suffix.size()), suffix);
}
// The text begins with word and then a whitespace character (or, with
// allow_close, a '>').
inline bool StartsWithWord(std::string_view text, std::string_view word, bool allow_close = false) {
  if (!StartsWithCi(text, word) || text.size() == word.size()) return false;
  char next = text[word.size()];
  return IsSpace(next) || (allow_close && next == '>');
}

// Reads one delimited chunk of the record's body into dynamic string key and
// returns its bytes (a zero byte that ended the chunk included); empty at the
// end of the body. The view lives until key is next changed.
std::string_view ReadChunk(UrlRecord* record, int key, const char* delimiters);

inline void Write(std::FILE* output, std::string_view bytes) {
  if (output != nullptr && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), output);
}

}  // namespace html_text
