#pragma once
// Run statistics and the execution summary.
#include <ctime>
#include <string>
#include <vector>

enum StatCounter : int {
  kStatServers = 0,        // "Total servers encountered"
  kStatInvalidServers = 1, // "Total invalid servers"
  kStatBytes = 2,          // "Total bytes retrieved"
  kStatFiles = 3,          // "Total files retrieved"
  kStatUnchanged = 4,      // "Total files unchanged"
  kStatFileErrors = 5,     // "Total file errors"
  kStatUrlsFound = 6,      // "Total URLs found"
  kStatUrlsFailed = 7,     // "Total URLs failed"
  kStatStartTime = 8,
  kStatEndTime = 9,
  kStatLinksExpanded = 10, // "Total links expanded" (ExpandFailedLinks only)
};
constexpr int kStatSlots = 11;

// -1: every slot to 0, then the start time to now; 8: only the start time to
// now; any other slot: that slot to 0.
void StatReset(int slot);
// Adds the amount to the slot (unknown slots are ignored).
void StatAdd(int slot, long amount);
// The slot's value; 0 for an unknown slot.
double StatValue(int slot);

// The figure lines of the summary, without line ends, for the given slots.
std::vector<std::string> SummaryLines(const double (&slots)[kStatSlots]);
// The figure lines as the summary shows them (with the expanded links when
// ExpandFailedLinks is set), from the run's statistics.
std::vector<std::string> RunSummaryLines();
