/*
 * Sorts a page's links into inline files and hypertext links according to the Requisites setting,
 * and strips cross-origin checks from tags whose requisite is copied locally. IsRequisiteLinkTag
 * splits a <link> tag's rel value at blanks and compares each token, ignoring case, with a fixed
 * list of relations, and HrefLinkKind builds on it. FindAttributeSpan walks a tag's attributes,
 * passing over quoted values whole. DropCrossOriginAttributes uses it to cut integrity and
 * crossorigin out of scan's tag text, moving the recorded places of pending links when links are
 * being indexed.
 */
#include "crawlmere/html/requisites.h"

#include "crawlmere/base/settings.h"
#include "crawlmere/base/link_admission.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/html/document_scan.h"
#include "crawlmere/html/failed_links.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/html/scanner.h"

namespace {

constexpr std::string_view kRequisiteRelations[] = {"stylesheet", "icon", "apple-touch-icon", "preload",
                                                    "modulepreload"};

bool IsRequisiteRelation(std::string_view token) {
  for (std::string_view relation : kRequisiteRelations) {
    if (ascii::EqualsNoCase(token, relation)) return true;
  }
  return false;
}

}  // namespace

bool IsRequisiteLinkTag(std::string_view tag_text) {
  TagMatch m;
  if (MatchAttribute(tag_text, "link", "rel", "=", &m) != 1) return false;
  // rel is a list of relations split by blanks.
  std::string_view value = tag_text.substr(m.ValueStart, m.ValueEnd - m.ValueStart);
  while (!value.empty()) {
    size_t start = 0;
    while (start < value.size() && ascii::IsSpace(value[start])) ++start;
    size_t end = start;
    while (end < value.size() && !ascii::IsSpace(value[end])) ++end;
    if (end > start && IsRequisiteRelation(value.substr(start, end - start))) return true;
    // Drops the blanks and the token just tested, so each pass starts at the next token. For
    // "alternate stylesheet" the first pass rejects "alternate" and removes 9 bytes, and the
    // second matches "stylesheet". A value of only blanks leaves end at its size and ends the
    // loop.
    value.remove_prefix(end);
  }
  return false;
}

int HrefLinkKind(std::string_view tag_text) {
  return g_settings.Requisites && IsRequisiteLinkTag(tag_text) ? kLinkImage : kLinkHypertext;
}

int StyleSheetLinkKind(bool import) { return import && !g_settings.Requisites ? kLinkHypertext : kLinkImage; }

bool IsLocalCopyResult(int code) { return code == kAdmitQueued || code == kAdmitWaiting || code == kAdmitKnown; }

bool FindAttributeSpan(std::string_view tag, std::string_view name, std::size_t* start, std::size_t* end) {
  const std::size_t size = tag.size();
  std::size_t i = 0;
  while (i < size && !ascii::IsSpace(tag[i]) && tag[i] != '>') ++i;  // the tag's name
  while (i < size) {
    // The span starts at the blanks before the name, so erasing it leaves no doubled whitespace in
    // the tag.
    const std::size_t blanks = i;
    while (i < size && ascii::IsSpace(tag[i])) ++i;
    if (i >= size || tag[i] == '>') return false;
    const std::size_t name_start = i;
    while (i < size && !ascii::IsSpace(tag[i]) && tag[i] != '=' && tag[i] != '>') ++i;
    const std::string_view found = tag.substr(name_start, i - name_start);
    std::size_t j = i;
    while (j < size && ascii::IsSpace(tag[j])) ++j;
    if (j < size && tag[j] == '=') {
      ++j;
      while (j < size && ascii::IsSpace(tag[j])) ++j;
      if (j < size && (tag[j] == '"' || tag[j] == '\'')) {
        const std::size_t close = tag.find(tag[j], j + 1);
        // A quote that never closes makes the value run to the end of the text.
        j = close == std::string_view::npos ? size : close + 1;
      } else {
        while (j < size && !ascii::IsSpace(tag[j]) && tag[j] != '>') ++j;
      }
      i = j;
    }
    if (!found.empty() && ascii::EqualsNoCase(found, name)) {
      *start = blanks;
      *end = i;
      return true;
    }
  }
  return false;
}

void DropCrossOriginAttributes(DocumentScan* scan) {
  for (std::string_view name : {std::string_view("integrity"), std::string_view("crossorigin")}) {
    std::size_t start = 0;
    std::size_t end = 0;
    // Searches again from the start after each removal, since the erase moves later text and an
    // attribute may appear more than once.
    while (FindAttributeSpan(scan->tag_text, name, &start, &end)) {
      scan->tag_text.erase(start, end - start);
      if (scan->indexing_links) ShiftPendingLinks(scan, start, end, start);
      scan->tag_word_letters.known = false;
    }
  }
}
