#pragma once
// Program-wide state of the url layer; gathered in core/program_state.h.
#include <string>
#include <unordered_map>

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

// Forgets the collision hints.
void ResetUrlState();
