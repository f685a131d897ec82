/*
 * Inline helpers classify and lowercase characters by their ASCII codes alone, so bytes of 0x80
 * and above are never letters, digits or space and pass Lower unchanged; the comparisons and the
 * search build on Lower.
 */
#pragma once
// ASCII-only character classes and case-insensitive comparisons for URLs,
// host names and local names; never the locale.
#include <cstddef>
#include <string>
#include <string_view>

namespace url_ascii {

inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Only A..Z are moved by the fixed distance to a..z, so 'Q' becomes 'q'; every other byte, UTF-8
// bytes included, comes back as it was.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

inline std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Position of the first case-insensitive occurrence of needle, or npos.
inline std::size_t FindNoCase(std::string_view hay, std::string_view needle) {
  // A needle longer than the text gives npos at once; an empty needle matches at position 0.
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (EqualsNoCase(hay.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// Only trailing ASCII whitespace is removed, so a text of nothing but spaces ends empty.
inline void TrimTrailingSpace(std::string* text) {
  while (!text->empty() && IsSpace(text->back())) text->pop_back();
}

}  // namespace url_ascii
