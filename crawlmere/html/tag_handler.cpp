#include "crawlmere/html/tag_handler.h"

#include <initializer_list>
#include <string_view>

#include "crawlmere/base/session.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/base/link_admission.h"
#include "crawlmere/url/url_records.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/html/document_scan.h"
#include "crawlmere/html/failed_links.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/html/html_text.h"
#include "crawlmere/html/modern_links.h"
#include "crawlmere/html/requisites.h"
#include "crawlmere/html/scanner.h"
#include "crawlmere/logs/crawl_report.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

using ascii::EqualsNoCase;
using ascii::IsSpace;
using ascii::LowerByte;
using ascii::StartsWithNoCase;
using html_text::StartsWithWord;

namespace {

// Display kinds of the status line for services and script entities.
constexpr int kDisplayService = 11;
constexpr int kDisplayScriptEntity = 14;

// No real link is this long; a longer value is most often a quote that never
// closes and takes in the rest of the page, and copying it through admission
// would multiply its size. Such a value is logged and left as it stands.
constexpr size_t kMaxLinkValueBytes = 64 * 1024;

std::string_view Value(const std::string& text, const TagMatch& m) {
  return std::string_view(text).substr(m.ValueStart, m.ValueEnd - m.ValueStart);
}

std::string UrlPart(const std::string& text, const TagMatch& m) {
  return text.substr(m.ValueStart, m.FragmentStart - m.ValueStart);
}

// True (and logged) when the value is too long to be taken as a link.
bool LinkTooLong(const TagMatch& m) {
  size_t length = static_cast<size_t>(m.ValueEnd - m.ValueStart);
  if (length <= kMaxLinkValueBytes) return false;
  std::string bytes = std::to_string(length);
  LogWrite(kLogBoth, "  <li>Link of %s bytes not followed.\n", bytes.c_str());
  return true;
}

// Whether a word of the tag text starts with the attribute's first letter,
// ignoring case; MatchAttribute only finds attributes at word starts.
bool MayHoldAttribute(DocumentScan* scan, std::string_view attribute) {
  TagWordLetters& words = scan->tag_word_letters;
  if (!words.known) {
    words.letters.reset();
    bool at_word_start = true;
    for (char c : scan->tag_text) {
      if (IsSpace(c)) {
        at_word_start = true;
      } else if (at_word_start) {
        words.letters.set(LowerByte(static_cast<unsigned char>(c)));
        at_word_start = false;
      }
    }
    words.known = true;
  }
  return !attribute.empty() && words.letters.test(LowerByte(static_cast<unsigned char>(attribute[0])));
}

bool Match(DocumentScan* scan, std::string_view tag, std::string_view attribute, TagMatch* m) {
  if (!MayHoldAttribute(scan, attribute)) {
    *m = TagMatch{};
    return false;
  }
  return MatchAttribute(scan->tag_text, tag, attribute, "=", m) == 1;
}

// Rows that rewrite one attribute with one link kind; object rows obey
// x_OBJECT.
struct LinkRow {
  std::string_view tag;
  std::string_view attribute;
  int kind;
  bool object;
};
constexpr LinkRow kObjectRows[] = {
    {"body", "background", kLinkImage, false}, {"body", "bgsound", kLinkImage, false},
    {"", "usemap", kLinkHypertext, false},      {"", "codebase", kLinkImage, true},
    {"", "cabbase", kLinkImage, true},          {"", "pluginspace", kLinkImage, true},
    {"", "clsid", kLinkImage, true},            {"applet", "code", kLinkImage, true},
};

// A param whose selector attribute starts with one of the prefixes has its
// value attribute admitted as an inline object.
bool RewriteParamValue(DocumentScan* scan, const char* selector, std::initializer_list<std::string_view> prefixes) {
  TagMatch m;
  if (!Match(scan, "param", selector, &m)) return false;
  std::string_view value = Value(scan->tag_text, m);
  bool wanted = false;
  for (std::string_view prefix : prefixes) wanted = wanted || StartsWithNoCase(value, prefix);
  if (!wanted || !Match(scan, "param", "value", &m)) return false;
  RewriteLinkAttribute(scan, kLinkImage, &m);
  return true;
}

void HandleTitle(DocumentScan* scan, UrlRecord* document) {
  if (StartsWithNoCase(scan->tag_text, "title")) {
    if ((document->Flags & FLAG_IN_TITLE) != 0) FlushTitle(scan);
    document->Flags |= FLAG_IN_TITLE;
  } else if (StartsWithNoCase(scan->tag_text, "/title") && (document->Flags & FLAG_IN_TITLE) != 0) {
    document->Flags &= ~FLAG_IN_TITLE;
    FlushTitle(scan);
  }
}

// The base URL serves the rest of the document; the saved tag loses its href.
void HandleBase(DocumentScan* scan, const TagMatch& m) {
  if (LinkTooLong(m)) return;
  std::string url = UrlPart(scan->tag_text, m);
  DstrSet(kDstrBaseUrl, url.c_str());
  LogWriteEscaped(kLogBoth, "  <br>BASE URL is %s<br>", url.c_str());
  scan->tag_text.erase(m.AttrStart, m.RestStart - m.AttrStart);
  scan->tag_word_letters.known = false;
  if (scan->indexing_links) ShiftPendingLinks(scan, m.AttrStart, m.RestStart, m.AttrStart);
}

void HandleScript(DocumentScan* scan, UrlRecord* document, std::FILE* output) {
  LogWrite(kLogBoth, "  <li>Inline script: Language is ");
  TagMatch m;
  if (MatchAttribute(scan->tag_text, "script", "language", "=", &m) == 1) {
    const std::string language(Value(scan->tag_text, m));
    LogWriteEscaped(kLogBoth, "%s\n", language.c_str());
  } else {
    LogWrite(kLogBoth, "unknown (probably JavaScript)\n");
  }
  if (!scan->pending_links.empty()) CommitPendingLinks(scan, output);
  CopyThroughEndTag(document, output, "/script", scan->tag_text);
}

void HandleRobots(DocumentScan* scan, UrlRecord* document, const TagMatch& name) {
  std::string_view value = Value(scan->tag_text, name);
  // The name compares over its own length with the start of "robots".
  if (value.size() > 6 || !StartsWithNoCase("robots", value)) return;
  TagMatch content;
  if (!Match(scan, "meta", "content", &content)) return;
  std::string upper(Value(scan->tag_text, content));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.find("NOFOLLOW") == std::string::npos) return;
  LogWrite(kLogBoth, "  <li><font color=RED>Warning: Skipping links due to META robot exclusion in document.</font>\n");
  document->Flags |= FLAG_NOFOLLOW;
}

// Reads tag texts for the ISMAP look-ahead: up to '<' or '>' or the end. Of
// a tag longer than kTagTextLimit only the first part is kept, followed by
// the character that ended it.
std::string ReadLookaheadTag(UrlRecord* document) {
  std::string tag;
  for (;;) {
    std::string_view chunk = html_text::ReadChunk(document, kDstrTagText, "<>");
    if (chunk.empty()) return tag;
    if (tag.size() < kTagTextLimit) {
      tag.append(chunk);
    } else {
      tag.back() = chunk.back();
    }
    if (tag.back() == '<' || tag.back() == '>') return tag;
  }
}

bool SkipToTag(UrlRecord* document) {
  for (;;) {
    std::string_view chunk = html_text::ReadChunk(document, kDstrLine, "<");
    if (chunk.empty()) return false;
    if (chunk.back() == '<') return true;
  }
}

// The offset from which no "ismap" starts in the rest of the body, in any
// case, found in one pass from `from` and leaving the stream there. Zero
// bytes are passed over, so the answer holds however tags are cut at them.
long NoIsmapFrom(std::FILE* stream, long from) {
  static constexpr std::string_view kWord = "ismap";
  long last_start = -1;
  long match_start = 0;
  std::size_t matched = 0;
  long at = from;
  for (int c; (c = getc_unlocked(stream)) != EOF; ++at) {
    if (c == 0) continue;
    const char lower = LowerByte(static_cast<unsigned char>(c));
    // No proper prefix of the word ends it again, so a mismatch restarts
    // the match at this byte.
    if (lower != kWord[matched]) matched = 0;
    if (lower == kWord[matched]) {
      if (matched == 0) match_start = at;
      if (++matched == kWord.size()) {
        last_start = match_start;
        matched = 0;
      }
    }
  }
  std::fseek(stream, from, SEEK_SET);
  return last_start < 0 ? from : last_start + 1;
}

bool EndsAnchor(const std::string& tag) {
  std::string_view name = tag;
  if (!name.empty() && (name.back() == '>' || name.back() == '<')) name.remove_suffix(1);
  if (EqualsNoCase(name, "/a")) return true;
  for (std::string_view cell : {"/td", "td", "/tr", "tr", "/table", "table"}) {
    if (StartsWithNoCase(name, cell)) return true;
  }
  TagMatch m;
  return MatchAttribute(tag, "a", "href", "=", &m) == 1;
}

// A tag too long to hold is copied as it came, its links unread; the block
// a comment, script or example tag opens is still copied unscanned.
void HandleOversizedTag(DocumentScan* scan, UrlRecord* document, std::FILE* output) {
  const std::string head = scan->tag_text;
  std::string tail;
  HandleTitle(scan, document);
  const long length = CopyTagRest(document, output, head, &tail);
  const std::string bytes = std::to_string(length);
  LogWrite(kLogBoth, "  <li>Tag of %s bytes copied unread.\n", bytes.c_str());
  if (head.compare(0, 3, "!--") == 0) {
    FinishComment(scan, document, output, tail.size() >= 3 && tail.substr(tail.size() - 3) == "-->");
  } else if (StartsWithWord(head, "script")) {
    CopyThroughEndTag(document, output, "/script", "");
  } else if (StartsWithWord(head, "xmp")) {
    CopyThroughEndTag(document, output, "/xmp", "");
  }
}

// Keeps the places of links to documents not yet stored in step with a
// rewrite of the tag text, and notes the link just written.
void IndexRewrite(DocumentScan* scan, size_t old_size, const TagMatch& m, int code, const std::string& result) {
  const bool accepted = code == kAdmitQueued || code == kAdmitWaiting || code == kAdmitKnown || code == kAdmitScriptEntity;
  const bool removed = !accepted && g_settings.RemoveRestricted;
  const size_t from = static_cast<size_t>(removed ? m.AttrStart : m.ValueArea);
  const size_t to = static_cast<size_t>(m.RestStart);
  const size_t new_to = to + scan->tag_text.size() - old_size;
  ShiftPendingLinks(scan, from, to, new_to);
  if (code != kAdmitQueued && code != kAdmitWaiting) return;
  const bool has_double = result.find('"') != std::string::npos;
  const bool has_single = result.find('\'') != std::string::npos;
  const size_t quote = has_double && has_single ? 0 : 1;
  AddPendingLink(scan, static_cast<size_t>(m.ValueArea) + quote, result.size(), static_cast<size_t>(m.AttrStart),
                 new_to - static_cast<size_t>(m.AttrStart));
}

}  // namespace

void FlushTitle(DocumentScan* scan) {
  LogWriteEscaped(kLogBoth, "<li>Title: <b>%s</b>\n", scan->title_text.c_str());
  ReportNoteTitle(scan->title_text);
  scan->title_text.clear();
}

std::string RewriteValue(const std::string& text, const TagMatch& m, int code, const std::string& result,
                         bool remove_refused) {
  bool accepted = code == kAdmitQueued || code == kAdmitWaiting || code == kAdmitKnown || code == kAdmitScriptEntity;
  if (!accepted && remove_refused) return text.substr(0, m.AttrStart) + text.substr(m.RestStart);
  std::string quote;
  if (code != kAdmitScriptEntity) {
    bool has_double = result.find('"') != std::string::npos;
    bool has_single = result.find('\'') != std::string::npos;
    quote = has_double ? (has_single ? "" : "'") : "\"";
  }
  std::string out = text.substr(0, m.ValueArea);
  out += quote;
  out += result;
  if (m.FragmentStart < m.ValueEnd && text[m.FragmentStart] == '#') {
    out.append(text, m.FragmentStart, m.ValueEnd - m.FragmentStart);
  }
  out += quote;
  out.append(text, m.RestStart, std::string::npos);
  return out;
}

int RewriteLinkAttribute(DocumentScan* scan, int kind, TagMatch* match) {
  if (LinkTooLong(*match)) return -1;
  // A data: URL carries its document within it: nothing to fetch or log.
  if (g_settings.ModernLinks && StartsWithNoCase(std::string_view(scan->tag_text).substr(match->ValueStart), "data:")) {
    return -1;
  }
  std::string original = scan->tag_text;
  std::string url = UrlPart(original, *match);
  int code = g_session->link_ops.admit(url.c_str(), kind, kDstrTagResult, 0);
  const char* text = DstrText(kDstrTagResult);
  std::string result = text != nullptr ? text : "";
  int display = code == kAdmitRefused ? kDisplayService : code == kAdmitScriptEntity ? kDisplayScriptEntity : kind;
  ShowStatus(display, result.c_str());
  scan->tag_text = RewriteValue(original, *match, code, result, g_settings.RemoveRestricted);
  scan->tag_word_letters.known = false;
  if (scan->indexing_links) IndexRewrite(scan, original.size(), *match, code, result);
  return code;
}

void RewriteRemoteAttribute(DocumentScan* scan, UrlRecord* document, TagMatch* match) {
  if (LinkTooLong(*match)) return;
  std::string original = scan->tag_text;
  std::string url = UrlPart(original, *match);
  std::string absolute;
  if (!g_session->link_ops.absolute(url.c_str(), document, &absolute)) return;
  scan->tag_text = RewriteValue(original, *match, kAdmitQueued, absolute, false);
  scan->tag_word_letters.known = false;
  if (scan->indexing_links) {
    ShiftPendingLinks(scan, match->ValueArea, match->RestStart, match->RestStart + scan->tag_text.size() - original.size());
  }
}

bool AbsoluteLinkUrl(const char* text, UrlRecord* document, std::string* out) {
  UrlRecord* record = NewUrlRecord(text, document);
  if (record == nullptr) return false;
  const char* url = UrlText(record, kDstrTagUrl);
  if (url != nullptr) *out = url;
  FreeUrlRecord(record);
  return url != nullptr;
}

int AnchorHasIsmapImage(UrlRecord* document) {
  std::FILE* stream = document != nullptr ? document->Stream : nullptr;
  if (stream == nullptr) return 0;
  long position = std::ftell(stream);
  if (position < 0) return 0;
  IsmapLookahead& known = g_ismap_lookahead;
  if (known.stream != stream || known.no_ismap_from < 0) known = {stream, NoIsmapFrom(stream, position)};
  // No tag read from here on can hold the word, so the look-ahead would
  // only read to the anchor's end and come back.
  if (position >= known.no_ismap_from) return 0;
  int answer = 0;
  bool at_tag = false;  // the last tag was cut by a '<' that opens the next one
  for (;;) {
    if (!at_tag && !SkipToTag(document)) break;
    std::string tag = ReadLookaheadTag(document);
    if (tag.empty()) break;
    at_tag = tag.back() == '<';
    if (EndsAnchor(tag)) break;
    TagMatch m;
    if (MatchAttribute(tag, "img", "ismap", ">", &m) == 1) {
      answer = 1;
      break;
    }
  }
  std::fseek(stream, position, SEEK_SET);
  return answer;
}

void HandleTag(DocumentScan* scan, UrlRecord* document, std::FILE* output, int* handled) {
  *handled = 0;
  if (ReadTagText(scan, document) == 0) {
    HandleOversizedTag(scan, document, output);
    *handled = 1;
    return;
  }
  bool link_tag = false;
  int requisite_code = -1;  // admission's result for the inline file of an href or src
  TagMatch m;

  if (Match(scan, "form", "action", &m)) {
    RewriteRemoteAttribute(scan, document, &m);
    link_tag = true;
  }
  // A server-side include written "<!-- #include ...=...>" names a document.
  if (Match(scan, "!--", "#include", &m)) {
    RewriteLinkAttribute(scan, kLinkHypertext, &m);
  } else if (scan->tag_text.compare(0, 3, "!--") == 0) {
    CopyComment(scan, document, output, scan->tag_text);
    *handled = 1;
    return;
  }
  for (const LinkRow& row : kObjectRows) {
    if (row.object && !g_settings.x_OBJECT) continue;
    if (Match(scan, row.tag, row.attribute, &m)) {
      RewriteLinkAttribute(scan, row.kind, &m);
      link_tag = true;
    }
  }
  if (g_settings.x_OBJECT) {
    if (RewriteParamValue(scan, "valuetype", {"ref"})) link_tag = true;
    if (RewriteParamValue(scan, "name", {"src", "movie", "cabbase"})) link_tag = true;
  }
  if (Match(scan, "", "lowsrc", &m)) {
    RewriteLinkAttribute(scan, kLinkImage, &m);
    link_tag = true;
  }
  if (Match(scan, "img", "dynsrc", &m)) {
    RewriteLinkAttribute(scan, kLinkImage, &m);
    link_tag = true;
  }
  HandleTitle(scan, document);
  if (Match(scan, "a", "href", &m)) {
    RewriteLinkAttribute(scan, kLinkAnchor, &m);
    link_tag = true;
  } else if (Match(scan, "", "href", &m)) {
    if (StartsWithWord(scan->tag_text, "base")) {
      HandleBase(scan, m);
    } else {
      const int kind = HrefLinkKind(scan->tag_text);
      const int code = RewriteLinkAttribute(scan, kind, &m);
      if (kind == kLinkImage) requisite_code = code;
    }
    link_tag = true;
  }
  if (Match(scan, "", "src", &m)) {
    if (StartsWithWord(scan->tag_text, "frame") || StartsWithWord(scan->tag_text, "iframe")) {
      RewriteLinkAttribute(scan, kLinkHypertext, &m);
    } else if (StartsWithWord(scan->tag_text, "xmp")) {
      RewriteRemoteAttribute(scan, document, &m);
    } else {
      requisite_code = RewriteLinkAttribute(scan, kLinkImage, &m);
    }
    link_tag = true;
  }
  if (g_settings.Requisites && IsLocalCopyResult(requisite_code)) DropCrossOriginAttributes(scan);
  if (g_settings.ModernLinks && RewriteModernAttributes(scan)) link_tag = true;
  if (StartsWithWord(scan->tag_text, "script", true)) {
    HandleScript(scan, document, output);
    *handled = 1;
    return;
  }
  if (StartsWithWord(scan->tag_text, "xmp", true)) {
    LogWrite(kLogBoth, "  <li>Example code skipped.\n");
    if (!scan->pending_links.empty()) CommitPendingLinks(scan, output);
    CopyThroughEndTag(document, output, "/xmp", scan->tag_text);
    *handled = 1;
    return;
  }
  if (g_settings.MetaExclusion && Match(scan, "meta", "name", &m)) HandleRobots(scan, document, m);
  if (g_settings.ModernLinks && StartsWithWord(scan->tag_text, "style", true)) {
    CopyStyleElement(scan, document, output);
    *handled = 1;
    return;
  }
  if (!scan->pending_links.empty()) CommitPendingLinks(scan, output);
  html_text::Write(output, scan->tag_text);
  *handled = link_tag ? 1 : 0;
}
