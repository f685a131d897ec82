#include "crawlmere/html/scanner.h"

#include <climits>
#include <cstring>

#include "crawlmere/base/settings.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/html/document_scan.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/html/html_text.h"
#include "crawlmere/html/tag_handler.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/http_response.h"
#include "crawlmere/tui/key_commands.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/url_record.h"

using ascii::IsAlnum;
using ascii::IsAlpha;
using ascii::IsSpace;
using ascii::StartsWithNoCase;
using html_text::Write;

namespace html_text {

std::string_view ReadChunk(UrlRecord* record, int key, const char* delimiters) {
  int n = ReadDelimited(record, key, delimiters);
  const char* text = DstrText(key);
  if (n <= 0 || text == nullptr) return {};
  // A zero byte that ended the chunk sits at most at the terminator's place.
  int len = DstrLength(key);
  if (n > len + 1) n = len + 1;
  return {text, static_cast<size_t>(n)};
}

}  // namespace html_text

namespace {

constexpr size_t kTitleMax = 128;
constexpr int kReadReserve = 8192;
constexpr size_t kKeptTagCapacity = 1 << 16;

// Moves the body back so that the document loop reads the last characters
// again. Without a spool file nothing can be put back.
void PutBack(UrlRecord* record, long count) {
  if (record->Stream != nullptr) std::fseek(record->Stream, -count, SEEK_CUR);
}

// Collects the text of an open title; a title that grows past 128
// characters is logged cut and closed.
void CollectTitle(DocumentScan* scan, UrlRecord* record, std::string_view chunk) {
  std::string& title = scan->title_text;
  title.append(chunk);
  if (!title.empty() && title.back() == '<') title.pop_back();
  if (title.size() > kTitleMax) {
    record->Flags &= ~FLAG_IN_TITLE;
    title.resize(kTitleMax);
    FlushTitle(scan);
  }
}

void ShowScanProgress(UrlRecord* record) {
  // Nothing counted for the document: no meaningful share to show.
  if (record->Stream == nullptr || record->Length <= 0) return;
  long position = std::ftell(record->Stream);
  if (position < 0) return;
  ShowProgress(static_cast<double>(position) * 100.0 / static_cast<double>(record->Length));
}

// Number of bytes from the stream's position up to and including the next
// "-->", or -1 when the body ends first. Leaves the stream anywhere.
long FindCommentEnd(std::FILE* stream) {
  char buffer[8192];
  long count = 0;
  int dashes = 0;
  for (;;) {
    size_t got = std::fread(buffer, 1, sizeof buffer, stream);
    if (got == 0) return -1;
    for (size_t i = 0; i < got; ++i) {
      ++count;
      if (buffer[i] == '>' && dashes >= 2) return count;
      dashes = buffer[i] == '-' ? dashes + 1 : 0;
    }
  }
}

void CopyBytes(std::FILE* stream, std::FILE* output, long count) {
  char buffer[8192];
  while (count > 0) {
    size_t want = count < static_cast<long>(sizeof buffer) ? static_cast<size_t>(count) : sizeof buffer;
    size_t got = std::fread(buffer, 1, want, stream);
    if (got == 0) return;
    Write(output, {buffer, got});
    count -= static_cast<long>(got);
  }
}

// Case-insensitive search for needle in text from position `from`.
size_t FindCi(std::string_view text, std::string_view needle, size_t from) {
  if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
  for (size_t p = from; p + needle.size() <= text.size(); ++p) {
    if (StartsWithNoCase(text.substr(p), needle)) return p;
  }
  return std::string_view::npos;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

int ScanHtmlDocument(DocumentScan* scan, UrlRecord* record, std::FILE* output) {
  g_ismap_lookahead = IsmapLookahead{};
  DstrReserve(kDstrLine, kReadReserve);
  for (;;) {
    if (!ContinueProcessing()) return 0;
    std::string_view chunk = html_text::ReadChunk(record, kDstrLine, "\n<");
    Write(output, chunk);
    if ((record->Flags & FLAG_IN_TITLE) != 0) CollectTitle(scan, record, chunk);
    if (chunk.empty()) return 1;
    if (chunk.back() == '<') {
      int handled = 0;
      HandleTag(scan, record, output, &handled);
      if (handled != 0) ShowScanProgress(record);
    }
  }
}

namespace {

// Whether a "&{" is open at the end of text: a "};" follows its last "&{".
// Reads from `from`, carrying *open from the text before it.
void TrackEntities(std::string_view text, size_t from, bool* open) {
  for (size_t i = from; i + 1 < text.size(); ++i) {
    if (text[i] == '&' && text[i + 1] == '{') *open = true;
    if (text[i] == '}' && text[i + 1] == ';') *open = false;
  }
}

bool EndsTag(char last, bool entity_open) { return (last == '<' || last == '>') && !entity_open; }

}  // namespace

int ReadTagText(DocumentScan* scan, UrlRecord* record) {
  std::string& tag_text = scan->tag_text;
  tag_text.clear();
  scan->tag_word_letters.known = false;
  // Memory follows the current tag, not the largest tag ever met.
  if (tag_text.capacity() > kKeptTagCapacity) tag_text.shrink_to_fit();
  DstrReserve(kDstrScratch, kReadReserve);
  bool entity_open = false;
  int whole = 1;
  for (;;) {
    std::string_view chunk = html_text::ReadChunk(record, kDstrScratch, "<>");
    if (chunk.empty()) break;
    size_t from = tag_text.empty() ? 0 : tag_text.size() - 1;
    tag_text.append(chunk);
    TrackEntities(tag_text, from, &entity_open);
    if (EndsTag(tag_text.back(), entity_open)) break;
    // A tag that never closes must not take in the whole body.
    if (tag_text.size() >= kTagTextLimit) {
      whole = 0;
      break;
    }
  }
  if (!tag_text.empty() && tag_text.back() == '<') {
    tag_text.pop_back();
    PutBack(record, 1);
  }
  return whole;
}

long CopyTagRest(UrlRecord* record, std::FILE* output, std::string_view head, std::string* tail) {
  Write(output, head);
  bool entity_open = false;
  TrackEntities(head, 0, &entity_open);
  long length = static_cast<long>(head.size());
  // The last three bytes read, enough to carry "&{", "};" and "-->" across
  // chunks.
  std::string last(head.substr(head.size() < 3 ? 0 : head.size() - 3));
  for (;;) {
    std::string_view chunk = html_text::ReadChunk(record, kDstrScratch, "<>");
    if (chunk.empty()) break;
    std::string joined = last;
    joined.append(chunk);
    TrackEntities(joined, last.empty() ? 0 : last.size() - 1, &entity_open);
    last = joined.substr(joined.size() < 3 ? 0 : joined.size() - 3);
    if (EndsTag(chunk.back(), entity_open) && chunk.back() == '<') {
      // A new tag began: it is read again by the document loop.
      chunk.remove_suffix(1);
      PutBack(record, 1);
      Write(output, chunk);
      length += static_cast<long>(chunk.size());
      last = joined.substr(0, joined.size() - 1);
      last = last.substr(last.size() < 3 ? 0 : last.size() - 3);
      break;
    }
    Write(output, chunk);
    length += static_cast<long>(chunk.size());
    if (EndsTag(chunk.back(), entity_open)) break;
  }
  *tail = last;
  return length;
}

int MatchAttribute(std::string_view t, std::string_view tag, std::string_view attribute, std::string_view separator,
                   TagMatch* match) {
  *match = TagMatch{};
  if (t.size() > static_cast<size_t>(INT_MAX) || attribute.empty() || separator.empty()) return 0;
  const size_t length = t.size();
  size_t i = 0;
  while (i < length && t[i] == '<') ++i;
  if (i >= length || !(IsAlpha(t[i]) || t[i] == '/' || t[i] == '!')) return 0;
  if (!tag.empty()) {
    if (!StartsWithNoCase(t.substr(i), tag)) return 0;
    i += tag.size();
  } else {
    while (i < length && !IsSpace(t[i])) ++i;
  }
  // A tag without attributes never matches.
  if (i >= length || !IsSpace(t[i])) return 0;
  while (i < length && IsSpace(t[i])) ++i;

  // Words are split at whitespace only, so words inside quoted values count.
  for (;;) {
    if (i >= length) return 0;
    if (StartsWithNoCase(t.substr(i), attribute) &&
        (i + attribute.size() >= length || !IsAlnum(t[i + attribute.size()]))) {
      break;
    }
    while (i < length && !IsSpace(t[i])) ++i;
    while (i < length && IsSpace(t[i])) ++i;
  }
  const size_t attr_start = i;
  size_t p = FindCi(t, separator, i + attribute.size());
  if (p == std::string_view::npos) return 0;

  const size_t value_area = p + separator.size();
  i = value_area;
  while (i < length && IsSpace(t[i])) ++i;
  char quote = 0;
  if (i < length && IsQuote(t[i])) quote = t[i++];
  while (i < length && IsSpace(t[i])) ++i;
  size_t value_start = i;
  size_t value_end = 0;
  if (value_start >= length) {
    value_start = value_end = length;
  } else if (t[value_start] == '>') {
    // href=> : the value is empty and the '>' stays the tag's own.
    value_end = value_start;
  } else if (quote != 0 && t[value_start] == quote) {
    // href="" : the value is empty whatever follows; the closing quote is
    // not the start of a value that would run to the next quote.
    value_end = value_start;
  } else if (t[value_start] == '&' && value_start + 1 < length && t[value_start + 1] == '{') {
    // A JavaScript entity runs through the character after its closing brace.
    size_t j = value_start + 1;
    while (j < length && t[j] != '}' && !(j + 1 < length && t[j + 1] == ';')) ++j;
    value_end = j + 2 < length ? j + 2 : length;
  } else {
    char q = quote;
    for (;;) {
      size_t j = value_start + 1;
      while (j < length && t[j] != '>' && !(q != 0 && t[j] == q) && !(q == 0 && IsSpace(t[j]))) ++j;
      if (q != 0) {
        if (j < length && t[j] == q) {
          value_end = j;
          break;
        }
        q = 0;  // no closing quote before the '>': read it as unquoted
        continue;
      }
      value_end = IsQuote(t[j - 1]) ? j - 1 : j;
      break;
    }
  }
  if (quote != 0 && value_end == value_start + 1 && t[value_start] == quote) value_start += 1;
  size_t rest = value_end;
  while (rest < length && IsQuote(t[rest])) ++rest;
  size_t fragment = value_start;
  while (fragment < value_end && t[fragment] != '#') ++fragment;

  match->AttrStart = static_cast<int>(attr_start);
  match->ValueArea = static_cast<int>(value_area);
  match->ValueStart = static_cast<int>(value_start);
  match->FragmentStart = static_cast<int>(fragment);
  match->ValueEnd = static_cast<int>(value_end);
  match->RestStart = static_cast<int>(rest);
  return 1;
}

void CopyComment(DocumentScan* scan, UrlRecord* record, std::FILE* output, std::string_view tag_text) {
  if (!tag_text.empty() && tag_text.back() == '<') {
    tag_text.remove_suffix(1);
    PutBack(record, 1);
  }
  Write(output, tag_text);
  FinishComment(scan, record, output, tag_text.size() >= 3 && tag_text.substr(tag_text.size() - 3) == "-->");
}

void FinishComment(DocumentScan* scan, UrlRecord* record, std::FILE* output, bool ended_closed) {
  if (ended_closed) return;
  if (g_settings.CommentTag == 'S') return;
  std::FILE* stream = record->Stream;
  if (stream == nullptr) return;  // no look-ahead without a spool file
  long start = std::ftell(stream);
  if (start < 0) return;
  long length = -1;
  bool known_open = scan->no_comment_end_from >= 0 && start >= scan->no_comment_end_from;
  if (!known_open) length = FindCommentEnd(stream);
  std::fseek(stream, start, SEEK_SET);
  if (length < 0) {
    if (!known_open) scan->no_comment_end_from = start;
    LogWrite(kLogBoth, "<br><B>Error: Missing end-comment tag</B>\n");
    return;
  }
  CopyBytes(stream, output, length);
}

void CopyThroughEndTag(UrlRecord* record, std::FILE* output, std::string_view end_tag, std::string_view tag_text) {
  Write(output, tag_text);
  DstrReserve(kDstrTagText, kReadReserve);
  bool after_open = false;
  for (;;) {
    std::string_view chunk = html_text::ReadChunk(record, kDstrTagText, "<>");
    if (chunk.empty()) return;
    Write(output, chunk);
    if (after_open && StartsWithNoCase(chunk, end_tag) && chunk.size() > end_tag.size() &&
        (chunk[end_tag.size()] == '>' || IsSpace(chunk[end_tag.size()])) && chunk.back() == '>') {
      return;
    }
    after_open = chunk.back() == '<';
  }
}
