#pragma once
// Program-wide state of the url layer; gathered in core/program_state.h.
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "crawlmere/base/folded_key_index.h"
#include "crawlmere/url/url_record.h"

// What MapName remembers between calls so that numbering a colliding name
// does not try every taken number again. (Whether one name is taken is asked
// of table 1, which keeps its own index by local name.)
struct MappedNameHints {
  // Per family of candidate names (same cleaned base, extension and form):
  // the highest attempt known to be taken, all lower attempts taken too.
  std::unordered_map<std::string, int> last_attempt;
  // Table 1 entry count at the last call; a smaller count means the table
  // was cleared and the hints no longer hold.
  int synced_count = 0;
};

// Collision hints of the local-name mapping.
extern MappedNameHints g_mapped_name_hints;

// The visited-table entry last found for a referring document, kept for the
// other links of the same document: good while the URL's parts, the index
// name and the tables' change count are what they were.
struct VisitedAnswer {
  bool valid = false;
  bool script_entity = false;
  std::string service;
  std::string server;
  bool has_server = false;
  int port = 0;
  std::string old_path;
  std::string index;
  unsigned long table_changes = 0;
  const char* entry = nullptr;
};

extern VisitedAnswer g_referrer_visited;

// The referring document's local name last given to a parsed record: the
// records of one document's links share it instead of a copy each.
extern SharedLocalName g_last_referer_path;

// The name a queued record was queued under.
std::string_view QueuedNameOf(const UrlRecord* record);

// One work queue: a singly linked list through UrlRecord::Next plus the
// indexes that answer "already queued?" and "how many at this depth?" without
// walking the list.
struct CrawlQueue {
  UrlRecord* head = nullptr;
  long length = 0;
  // Last record of each depth among the records after the head; a new record
  // goes right after the last one of its depth or below.
  std::map<long, UrlRecord*> last_at_depth;
  // Records per depth, the head included.
  std::map<long, long> count_at_depth;
  // Every queued record by the name it was queued under, without regard to
  // case.
  FoldedIndex<UrlRecord, &QueuedNameOf> names;
};

// The hypertext, image and map queues, indexed by queue kind - 1.
extern CrawlQueue g_queues[3];
// The record the crawl loop is processing; none between documents.
extern UrlRecord* g_current_record;
// Queue kind of the current record (1 hypertext, 2 image, 3 map; 0 none).
extern int g_current_queue_kind;

// Forgets the collision hints and the remembered texts.
void ResetUrlState();
