/*
 * Defines the URL code's shared globals; ResetUrlState clears the three caches but leaves the
 * queues and current record.
 */
#include "crawlmere/url/url_state.h"

MappedNameHints g_mapped_name_hints;
VisitedAnswer g_referrer_visited;
SharedLocalName g_last_referer_path;
CrawlQueue g_queues[3];
UrlRecord* g_current_record = nullptr;
int g_current_queue_kind = 0;

void ResetUrlState() {
  g_mapped_name_hints = MappedNameHints{};
  g_referrer_visited = VisitedAnswer{};
  // An empty text leaves no block, releasing this holder's share of the last name.
  g_last_referer_path = std::string();
}
