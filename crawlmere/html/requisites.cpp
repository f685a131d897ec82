#include "crawlmere/html/requisites.h"

#include "crawlmere/config/config_state.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/core/ascii.h"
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
    value.remove_prefix(end);
  }
  return false;
}

int HrefLinkKind(std::string_view tag_text) {
  return g_settings.Requisites && IsRequisiteLinkTag(tag_text) ? kLinkImage : kLinkHypertext;
}

int StyleSheetLinkKind(bool import) { return import && !g_settings.Requisites ? kLinkHypertext : kLinkImage; }
