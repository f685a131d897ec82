#pragma once
// Program-wide state of the logs layer; gathered in core/program_state.h.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_set>

#include "crawlmere/base/log_sink_state.h"

// Time at which the logs were opened; the start text of the log headers.
extern std::time_t g_log_start_time;

// The crawl report's records file (Report TRUE) and the title of the page
// being processed, kept for its record.
struct ReportState {
  std::FILE* records = nullptr;  // owned; opened on the first record
  std::string records_name;      // its name, beside the logs
  bool records_failed = false;   // the file could not be opened: given up
  std::string title;             // title of the current page
  // Hashes of the refused links already recorded: a link refused on every
  // page is recorded once (8 bytes a link, not its text).
  std::unordered_set<std::uint64_t> refused;
};
extern ReportState g_report;

// Closes every open channel and forgets the names and the start time; closes
// the report's records file (leaving it on disk).
void ResetLogsState();
