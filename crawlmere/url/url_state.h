#pragma once
// Program-wide state of the url layer; gathered in core/program_state.h.
#include <string>
#include <unordered_map>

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

// Forgets the collision hints and the remembered texts.
void ResetUrlState();
