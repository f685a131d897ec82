#include "crawlmere/url/url_state.h"

MappedNameHints g_mapped_name_hints;
VisitedAnswer g_referrer_visited;
SharedLocalName g_last_referer_path;

void ResetUrlState() {
  g_mapped_name_hints = MappedNameHints{};
  g_referrer_visited = VisitedAnswer{};
  g_last_referer_path = std::string();
}
