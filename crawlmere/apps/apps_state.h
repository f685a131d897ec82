#pragma once
// Program-wide state of the apps layer; gathered in core/program_state.h.
#include <cstdio>
#include <string>

// One application slot: its command template and whether it runs.
struct ApplicationSlot {
  std::string text;  // at most 512 characters
  bool enabled = false;
};

inline constexpr int kApplicationSlots = 6;  // slot 0 is never enabled

struct AppsState {
  // Slots 1 html, 2 image, 3 map, 4 status pipe, 5 default.
  ApplicationSlot slots[kApplicationSlots];
  // True when the Command_pattern table (9) holds an entry.
  bool pattern_table_used = false;
  // True when the Command_url table (10) holds an entry.
  bool url_table_used = false;
  // Write end of the pipe to the status program; none when closed.
  std::FILE* status_pipe = nullptr;
};

// The apps layer's program-wide state.
extern AppsState g_apps;

// Closes the status pipe without the closing record and clears the rest
// (tests, and a new run).
void ResetAppsState();
