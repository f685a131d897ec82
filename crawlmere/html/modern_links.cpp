#include "crawlmere/html/modern_links.h"

#include <vector>

#include "crawlmere/base/session.h"
#include "crawlmere/base/link_admission.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/html/document_scan.h"
#include "crawlmere/html/failed_links.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/html/html_text.h"
#include "crawlmere/html/requisites.h"
#include "crawlmere/html/scanner.h"
#include "crawlmere/html/style_sheet.h"
#include "crawlmere/html/tag_handler.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/url_record.h"

using ascii::EqualsNoCase;
using ascii::IsSpace;
using ascii::StartsWithNoCase;

namespace {

constexpr int kDisplayService = 11;
constexpr int kReadReserve = 8192;
// As for the links of the tag table: a longer value is no link. A style
// sheet holds no more of a reference than this either.
constexpr size_t kMaxLinkValueBytes = 64 * 1024;
// Bytes of a rewritten style sheet gathered before they are written.
constexpr size_t kWriteBlock = 64 * 1024;

// One link inside an attribute value or a style sheet, with what replaces it.
struct PartRewrite {
  size_t start = 0;
  size_t end = 0;
  std::string text;        // the replacement, fragment included
  size_t link_length = 0;  // of the replacement without the fragment
  AdmittedTarget target;   // valid: a document not yet stored
};

void LogLongLink(size_t length) {
  const std::string bytes = std::to_string(length);
  LogWrite(kLogBoth, "  <li>Link of %s bytes not followed.\n", bytes.c_str());
}

// Admits the URL text of one link (its fragment kept aside) and fills the
// replacement. False when the text stays as it is: an empty link, a script
// entity, or a value too long to be a link.
bool AdmitPart(std::string_view text, int kind, PartRewrite* part) {
  const size_t hash = text.find('#');
  const std::string_view url = text.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : text.substr(hash);
  if (text.size() > kMaxLinkValueBytes) {
    LogLongLink(text.size());
    return false;
  }
  g_admitted_target.valid = false;
  const std::string link(url);
  const int code = g_session->link_ops.admit(link.c_str(), kind, kDstrTagResult, 0);
  const char* result_text = DstrText(kDstrTagResult);
  const std::string result = result_text != nullptr ? result_text : "";
  ShowStatus(code == kAdmitRefused ? kDisplayService : kind, result.c_str());
  part->target = std::move(g_admitted_target);
  g_admitted_target.valid = false;
  if (code == kAdmitEmpty || code == kAdmitScriptEntity) return false;
  part->text = ExpandedLinkText(result);
  part->link_length = part->text.size();
  part->text.append(fragment);
  return true;
}

// Writes a style sheet as the reader hands it on, each reference replaced by
// admission's result (output none: the links are only admitted). What is
// written gathers in a block that goes out once it reaches kWriteBlock bytes,
// with the places of the links to documents not yet stored that it holds.
class SheetRewriter final : public StyleSheetSink {
 public:
  SheetRewriter(DocumentScan* scan, std::FILE* output) : scan_(scan), output_(output) {}
  SheetRewriter(const SheetRewriter&) = delete;
  SheetRewriter& operator=(const SheetRewriter&) = delete;

  void Text(std::string_view bytes) override {
    if (output_ == nullptr) return;
    block_.append(bytes);
    if (block_.size() >= kWriteBlock) WriteBlock();
  }

  void Link(size_t /*offset*/, std::string_view url, bool import) override {
    PartRewrite part;
    if (!AdmitPart(url, StyleSheetLinkKind(import), &part)) {
      Text(url);
      return;
    }
    if (part.target.valid) {
      g_admitted_target = std::move(part.target);
      AddPendingLink(scan_, block_.size(), part.link_length, 0, 0);
    }
    Text(part.text);
  }

  void LinkNotHeld(size_t /*offset*/, size_t length, bool /*import*/) override { LogLongLink(length); }

  // Writes what the block holds, with the places of its links.
  void WriteBlock() {
    CommitPendingLinks(scan_, output_);
    html_text::Write(output_, block_);
    block_.clear();
  }

 private:
  DocumentScan* scan_;
  std::FILE* output_;
  std::string block_;
};

// Replaces the parts (in the order of the text, none overlapping) in the tag
// text in one pass, so that a long list costs no more per link than a short
// one.
void ApplyToTagText(DocumentScan* scan, std::vector<PartRewrite>& parts) {
  if (parts.empty()) return;
  const size_t first = parts.front().start;
  const size_t last = parts.back().end;
  std::string out;
  out.reserve(scan->tag_text.size() + 16 * parts.size());
  out.append(scan->tag_text, 0, first);
  size_t at = first;
  std::vector<PartRewrite*> indexed;
  std::vector<size_t> places;
  for (PartRewrite& part : parts) {
    out.append(scan->tag_text, at, part.start - at);
    if (part.target.valid) {
      indexed.push_back(&part);
      places.push_back(out.size());
    }
    out += part.text;
    at = part.end;
  }
  out.append(scan->tag_text, at, std::string::npos);
  // Links of other attributes lie wholly before or after the list.
  ShiftPendingLinks(scan, first, last, last + out.size() - scan->tag_text.size());
  scan->tag_text.swap(out);
  for (size_t i = 0; i < indexed.size(); ++i) {
    g_admitted_target = std::move(indexed[i]->target);
    AddPendingLink(scan, places[i], indexed[i]->link_length, 0, 0);
  }
  scan->tag_word_letters.known = false;
}

// The attribute found is this very name, not a longer one that begins with
// it (data-x for data).
bool MatchExact(DocumentScan* scan, std::string_view tag, std::string_view attribute, TagMatch* m) {
  if (MatchAttribute(scan->tag_text, tag, attribute, "=", m) != 1) return false;
  const size_t after = static_cast<size_t>(m->AttrStart) + attribute.size();
  return after < scan->tag_text.size() && (scan->tag_text[after] == '=' || IsSpace(scan->tag_text[after]));
}

void AddPart(DocumentScan* scan, size_t start, size_t end, int kind, std::vector<PartRewrite>* parts) {
  const std::string_view text = std::string_view(scan->tag_text).substr(start, end - start);
  if (text.empty() || StartsWithNoCase(text, "data:")) return;
  PartRewrite part;
  part.start = start;
  part.end = end;
  if (AdmitPart(text, kind, &part)) parts->push_back(std::move(part));
}

// Candidates "url descriptors, url descriptors": each URL is rewritten, the
// descriptors, commas and blanks stay.
bool RewriteSourceSet(DocumentScan* scan, std::string_view attribute) {
  TagMatch m;
  if (!MatchExact(scan, "", attribute, &m)) return false;
  const std::string& text = scan->tag_text;
  std::vector<PartRewrite> parts;
  const size_t end = static_cast<size_t>(m.ValueEnd);
  size_t i = static_cast<size_t>(m.ValueStart);
  while (i < end) {
    while (i < end && (IsSpace(text[i]) || text[i] == ',')) ++i;
    if (i >= end) break;
    const size_t start = i;
    while (i < end && !IsSpace(text[i])) ++i;
    size_t url_end = i;
    // A URL that ends in commas has no descriptors: the commas end it.
    const bool bare = text[url_end - 1] == ',';
    while (url_end > start && text[url_end - 1] == ',') --url_end;
    AddPart(scan, start, url_end, kLinkImage, &parts);
    if (!bare) {
      while (i < end && text[i] != ',') ++i;
    }
  }
  ApplyToTagText(scan, parts);
  return true;
}

// <meta http-equiv="refresh" content="5; url=next.html">.
bool RewriteRefresh(DocumentScan* scan) {
  TagMatch m;
  if (!MatchExact(scan, "meta", "http-equiv", &m)) return false;
  const std::string& text = scan->tag_text;
  const std::string_view equiv = std::string_view(text).substr(m.ValueStart, m.ValueEnd - m.ValueStart);
  if (!EqualsNoCase(equiv, "refresh") || !MatchExact(scan, "meta", "content", &m)) return false;
  const size_t end = static_cast<size_t>(m.ValueEnd);
  size_t i = static_cast<size_t>(m.ValueStart);
  while (i < end && IsSpace(text[i])) ++i;
  while (i < end && (ascii::IsDigit(text[i]) || text[i] == '.')) ++i;
  while (i < end && IsSpace(text[i])) ++i;
  if (i < end && (text[i] == ';' || text[i] == ',')) ++i;
  while (i < end && IsSpace(text[i])) ++i;
  if (StartsWithNoCase(std::string_view(text).substr(i, end - i), "url")) {
    size_t j = i + 3;
    while (j < end && IsSpace(text[j])) ++j;
    if (j < end && text[j] == '=') {
      i = j + 1;
      while (i < end && IsSpace(text[i])) ++i;
    }
  }
  size_t url_end = end;
  if (i < end && (text[i] == '\'' || text[i] == '"')) {
    const char quote = text[i++];
    url_end = text.find(quote, i);
    if (url_end == std::string::npos || url_end > end) url_end = end;
  }
  while (url_end > i && IsSpace(text[url_end - 1])) --url_end;
  if (url_end <= i) return true;
  std::vector<PartRewrite> parts;
  AddPart(scan, i, url_end, kLinkHypertext, &parts);
  ApplyToTagText(scan, parts);
  return true;
}

bool RewriteStyleAttribute(DocumentScan* scan) {
  TagMatch m;
  if (!MatchExact(scan, "", "style", &m)) return false;
  const size_t base = static_cast<size_t>(m.ValueStart);
  const std::string_view value = std::string_view(scan->tag_text).substr(base, m.ValueEnd - m.ValueStart);
  std::vector<StyleLink> links;
  FindStyleLinks(value, true, &links);
  if (links.empty()) return false;
  std::vector<PartRewrite> parts;
  for (const StyleLink& link : links) {
    AddPart(scan, base + link.start, base + link.end, StyleSheetLinkKind(link.import), &parts);
  }
  ApplyToTagText(scan, parts);
  return true;
}

bool RewriteWholeAttribute(DocumentScan* scan, std::string_view tag, std::string_view attribute) {
  TagMatch m;
  if (!MatchExact(scan, tag, attribute, &m)) return false;
  const std::string_view value = std::string_view(scan->tag_text).substr(m.ValueStart, m.ValueEnd - m.ValueStart);
  if (StartsWithNoCase(value, "data:")) return true;
  RewriteLinkAttribute(scan, kLinkImage, &m);
  return true;
}

}  // namespace

bool RewriteModernAttributes(DocumentScan* scan) {
  bool found = false;
  if (RewriteSourceSet(scan, "srcset")) found = true;
  if (RewriteSourceSet(scan, "imagesrcset")) found = true;
  if (RewriteWholeAttribute(scan, "object", "data")) found = true;
  if (RewriteWholeAttribute(scan, "video", "poster")) found = true;
  if (RewriteRefresh(scan)) found = true;
  if (RewriteStyleAttribute(scan)) found = true;
  return found;
}

void CopyStyleElement(DocumentScan* scan, UrlRecord* document, std::FILE* output) {
  CommitPendingLinks(scan, output);
  html_text::Write(output, scan->tag_text);
  DstrReserve(kDstrTagText, kReadReserve);
  SheetRewriter rewriter(scan, output);
  StyleSheetReader reader(false, kMaxLinkValueBytes, &rewriter);
  std::string end_tag;
  // The chunk before ended in a '<' that is the sheet's only if no end tag
  // follows it.
  bool after_open = false;
  for (;;) {
    std::string_view chunk = html_text::ReadChunk(document, kDstrTagText, "<>");
    if (chunk.empty()) break;
    if (after_open && StartsWithNoCase(chunk, "/style") && chunk.size() > 6 &&
        (chunk[6] == '>' || IsSpace(chunk[6])) && chunk.back() == '>') {
      end_tag.push_back('<');
      end_tag.append(chunk);
      break;
    }
    if (after_open) reader.Read("<");
    after_open = chunk.back() == '<';
    if (after_open) chunk.remove_suffix(1);
    reader.Read(chunk);
  }
  if (after_open && end_tag.empty()) reader.Read("<");
  reader.Finish();
  rewriter.WriteBlock();
  html_text::Write(output, end_tag);
}

bool IsStyleSheetDocument(const UrlRecord* record) {
  const char* content = record->Content;
  if (content != nullptr && content[0] != '\0') return StartsWithNoCase(content, "text/css");
  return ascii::EndsWithNoCase(record->NewFile, ".css");
}

void ProcessStyleSheet(DocumentScan* scan, UrlRecord* record, std::FILE* output) {
  SheetRewriter rewriter(scan, output);
  StyleSheetReader reader(false, kMaxLinkValueBytes, &rewriter);
  if (record->Stream != nullptr) {
    char buffer[8192];
    for (;;) {
      const size_t got = std::fread(buffer, 1, sizeof buffer, record->Stream);
      if (got == 0) break;
      reader.Read(std::string_view(buffer, got));
    }
  }
  reader.Finish();
  rewriter.WriteBlock();
}
