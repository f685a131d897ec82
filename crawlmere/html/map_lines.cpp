/*
 * Splits image-map lines into whitespace-separated words and rewrites them. FindWord locates the
 * n-th word's span, and MapWord, ReplaceMapWord and the converters build on it; a replaced word
 * keeps the blanks around it. ClassifyMapLine sorts each line, and the converters move the URL
 * between second and last place, add or strip parentheses, and turn a circle's radius into a point
 * on it or back, in integer arithmetic that cannot overflow.
 */
#include "crawlmere/html/map_lines.h"

#include <climits>

#include "crawlmere/base/ascii.h"
#include "crawlmere/html/html_text.h"

using ascii::IsDigit;
using ascii::IsSpace;
using ascii::StartsWithNoCase;

namespace {

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// Words count from 0; false when n is negative or the line has n words or fewer, leaving *span
// untouched.
bool FindWord(std::string_view line, int n, Span* span) {
  if (n < 0) return false;
  size_t i = 0;
  for (int w = 0;; ++w) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i >= line.size()) return false;
    size_t begin = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (w == n) {
      *span = {begin, i};
      return true;
    }
  }
}

bool IsDefaultLine(std::string_view line) { return StartsWithNoCase(line, "default"); }

bool IsCircle(std::string_view line) { return StartsWithNoCase(MapWord(line, 0), "circle"); }

// Reads a decimal int at *text as the C library's "%d" does (leading blanks,
// a sign, digits), advancing *text. False when no digits or out of range.
bool ReadInt(std::string_view* text, long long* value) {
  size_t i = 0;
  while (i < text->size() && IsSpace((*text)[i])) ++i;
  bool negative = false;
  if (i < text->size() && ((*text)[i] == '-' || (*text)[i] == '+')) negative = (*text)[i++] == '-';
  size_t digits = i;
  long long v = 0;
  while (i < text->size() && IsDigit((*text)[i])) {
    v = v * 10 + ((*text)[i++] - '0');
    // The limit is INT_MAX + 1 so that "-2147483648" still reads; the check after the sign then
    // rejects "2147483648". *text moves only on success.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (i == digits) return false;
  v = negative ? -v : v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *value = v;
  text->remove_prefix(i);
  return true;
}

bool ReadChar(std::string_view* text, char c) {
  if (text->empty() || text->front() != c) return false;
  text->remove_prefix(1);
  return true;
}

// "x,y" or, with parentheses, "(x,y)".
bool ReadPoint(std::string_view word, bool parentheses, long long* x, long long* y) {
  if (parentheses && !ReadChar(&word, '(')) return false;
  return ReadInt(&word, x) && ReadChar(&word, ',') && ReadInt(&word, y);
}

// Integer part of the square root, exact for every value.
unsigned long long IntegerSqrt(unsigned __int128 value) {
  unsigned long long low = 0;
  unsigned long long high = 1ULL << 33;  // above the root of any sum of two squared int differences
  while (low < high) {
    // The midpoint rounds up so that low = mid always makes progress; mid * mid is taken in 128
    // bits, because the sum can come close to 2^65.
    unsigned long long mid = low + (high - low + 1) / 2;
    if (static_cast<unsigned __int128>(mid) * mid <= value) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

// The line with every word from word `first` on wrapped in parentheses, in
// one pass: a line of thousands of points costs one copy, not one per word.
std::string WrapWordsFrom(std::string_view line, int first) {
  std::string out;
  out.reserve(line.size() + line.size() / 2 + 2);
  size_t i = 0;
  // Blanks are copied as they stand and only words change: with first 2, "circle u 1,2 3,4"
  // becomes "circle u (1,2) (3,4)".
  for (int w = 0; i < line.size(); ++w) {
    size_t blank = i;
    while (i < line.size() && IsSpace(line[i])) ++i;
    out += line.substr(blank, i - blank);
    if (i >= line.size()) break;
    size_t begin = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (w >= first) out += '(';
    out += line.substr(begin, i - begin);
    if (w >= first) out += ')';
  }
  return out;
}

}  // namespace

int MapWordCount(std::string_view line) {
  int count = 0;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i >= line.size()) return count;
    ++count;
    while (i < line.size() && !IsSpace(line[i])) ++i;
  }
}

std::string_view MapWord(std::string_view line, int n) {
  Span span;
  if (!FindWord(line, n, &span)) return {};
  return line.substr(span.begin, span.end - span.begin);
}

std::string ReplaceMapWord(std::string_view line, int n, std::string_view text) {
  Span span;
  if (!FindWord(line, n, &span)) return std::string(line);
  std::string out(line.substr(0, span.begin));
  out += text;
  out += line.substr(span.end);
  return out;
}

MapLineKind ClassifyMapLine(std::string_view line) {
  std::string_view first = MapWord(line, 0);
  // A blank line, a # comment or a lone word is copied as it is; a '<' anywhere marks an HTML
  // page. Word 1 always exists past this point.
  if (first.empty() || first.front() == '#' || MapWordCount(line) <= 1) return kMapLineCopy;
  if (line.find('<') != std::string_view::npos) return kMapLineHtml;
  return MapWord(line, 1).front() == '(' ? kMapLineCern : kMapLineNcsa;
}

std::string CernToNcsa(std::string_view line) {
  const int n = MapWordCount(line);
  // With fewer than three words, no coordinate word sits between the region name and the URL.
  if (IsDefaultLine(line) || n < 3) return std::string(line);
  std::string url(MapWord(line, n - 1));
  std::string out(line);
  // Parentheses become blanks in the coordinate words; the URL keeps its own.
  Span first;
  Span last;
  FindWord(out, 1, &first);
  FindWord(out, n - 1, &last);
  // Only the span from word 1 to the start of the last word changes, so the URL keeps its
  // parentheses. Blanking can split "(1,2)(3,4)" into two words, hence the recount below.
  for (size_t i = first.begin; i < last.begin; ++i) {
    if (out[i] == '(' || out[i] == ')') out[i] = ' ';
  }
  if (IsCircle(out)) {
    long long x = 0;
    long long y = 0;
    long long r = 0;
    std::string_view radius = MapWord(out, 2);
    // For "circle (10,20) 5 u", x is 10, y 20 and r 5, so word 2 becomes "10,25".
    if (ReadPoint(MapWord(out, 1), false, &x, &y) && ReadInt(&radius, &r)) {
      out = ReplaceMapWord(out, 2, std::to_string(x) + "," + std::to_string(y + r));
    }
  }
  out = ReplaceMapWord(out, MapWordCount(out) - 1, "");
  std::string moved = url + " " + std::string(MapWord(out, 1));
  // For "rect (1,2) (3,4) u" the result is "rect  u 1,2   3,4  ", with blanks left where the
  // parentheses and the URL were.
  return ReplaceMapWord(out, 1, moved);
}

std::string NcsaToCern(std::string_view line) {
  const int n = MapWordCount(line);
  if (IsDefaultLine(line) || n < 2) return std::string(line);
  std::string url(MapWord(line, 1));
  std::string out = WrapWordsFrom(line, 2);
  if (IsCircle(out) && n >= 4) {
    long long x1 = 0;
    long long y1 = 0;
    long long x2 = 0;
    long long y2 = 0;
    if (ReadPoint(MapWord(out, 2), true, &x1, &y1) && ReadPoint(MapWord(out, 3), true, &x2, &y2)) {
      // For "circle u 10,20 10,25", dx is 0 and dy 5, so the line ends as "circle  (10,20) 5 u".
      unsigned long long dx = static_cast<unsigned long long>(x1 > x2 ? x1 - x2 : x2 - x1);
      unsigned long long dy = static_cast<unsigned long long>(y1 > y2 ? y1 - y2 : y2 - y1);
      unsigned __int128 sum = static_cast<unsigned __int128>(dx) * dx + static_cast<unsigned __int128>(dy) * dy;
      out = ReplaceMapWord(out, 3, std::to_string(IntegerSqrt(sum)));
    }
  }
  out = ReplaceMapWord(out, 1, "");
  out += " ";
  out += url;
  return out;
}

std::string ConvertMapLine(std::string_view line, int map_type) {
  MapLineKind kind = ClassifyMapLine(line);
  // MapType 1 asks for NCSA and 2 for CERN; any other value, a line already in that format, and
  // copy or HTML lines come back unchanged.
  if (kind == kMapLineCern && map_type == 1) return CernToNcsa(line);
  if (kind == kMapLineNcsa && map_type == 2) return NcsaToCern(line);
  return std::string(line);
}
