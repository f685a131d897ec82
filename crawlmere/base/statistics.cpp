/*
 * Keeps the run's counters as doubles in g_stat_slots and turns them into the summary's lines.
 * StatAdd ignores, and StatValue reads as 0, any slot outside 0 to 10. StatReset takes those slots
 * plus -1, which clears every slot. SummaryLines formats any array of slots, and RunSummaryLines
 * applies it to the run's own array, adding the expanded links line when that setting is on.
 */
#include "crawlmere/base/statistics.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "crawlmere/base/clock.h"
#include "crawlmere/base/containers_state.h"
#include "crawlmere/base/settings.h"

namespace {

bool IsSlot(int slot) { return slot >= 0 && slot < kStatSlots; }

double Now() { return static_cast<double>(ClockNow()); }

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char line[512];  // room for any double printed with %.0f
  va_list args;
  va_start(args, format);
  // Output longer than the buffer is cut to 511 characters and still ends with a nul.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

std::string BytesLine(double bytes) {
  std::string line = Format("Total bytes retrieved: %.0f", bytes);
  // 1048576 bytes make one M, so 3145728 gives "Total bytes retrieved: 3145728 (3.00M)". Below
  // 1024 the line has no suffix.
  if (bytes >= 1048576) {
    line += Format(" (%.2fM)", bytes / 1048576);
  } else if (bytes >= 1024) {
    line += Format(" (%.2fK)", bytes / 1024);
  }
  return line;
}

std::string ElapsedLine(double elapsed) {
  int hours = static_cast<int>(elapsed / 3600);
  int minutes = static_cast<int>((elapsed - hours * 3600.0) / 60);
  // Seconds are the whole elapsed time modulo 60. For example, 3725.4 gives hours 1, minutes 2,
  // seconds 5, printed as 01:02:05.
  int seconds = static_cast<int>(elapsed) % 60;
  return Format("Total elapsed time: %02d:%02d:%02d", hours, minutes, seconds);
}

}  // namespace

void StatReset(int slot) {
  if (slot == -1) {
    for (double& value : g_stat_slots) value = 0;
    // The start time is set after the clearing loop, since the loop zeroes that slot too.
    g_stat_slots[kStatStartTime] = Now();
  } else if (slot == kStatStartTime) {
    g_stat_slots[kStatStartTime] = Now();
  } else if (IsSlot(slot)) {
    g_stat_slots[slot] = 0;
  }
}

void StatAdd(int slot, long amount) {
  if (IsSlot(slot)) g_stat_slots[slot] += static_cast<double>(amount);
}

double StatValue(int slot) { return IsSlot(slot) ? g_stat_slots[slot] : 0; }

std::vector<std::string> SummaryLines(const double (&slots)[kStatSlots]) {
  double servers = slots[kStatServers];
  double invalid = slots[kStatInvalidServers];
  // With no servers the share is 0 rather than a division by zero. For example, 2 invalid out of 8
  // gives 25.0%.
  double share = servers == 0 ? 0 : 100 * invalid / servers;
  return {
      Format("Total servers encountered: %.0f", servers),
      Format("Total invalid servers: %.0f (%.1f%%)", invalid, share),
      Format("Total URLs found: %.0f", slots[kStatUrlsFound]),
      Format("Total URLs failed: %.0f", slots[kStatUrlsFailed]),
      Format("Total files retrieved: %.0f", slots[kStatFiles]),
      Format("Total files unchanged: %.0f", slots[kStatUnchanged]),
      Format("Total file errors: %.0f", slots[kStatFileErrors]),
      BytesLine(slots[kStatBytes]),
      ElapsedLine(slots[kStatEndTime] - slots[kStatStartTime]),
  };
}

std::vector<std::string> RunSummaryLines() {
  std::vector<std::string> lines = SummaryLines(g_stat_slots);
  // Shown only when the setting asks for it, so a default run's summary
  // keeps its lines; it follows the other counts of files.
  if (g_settings.ExpandFailedLinks) {
    // Position 7 places the line after "Total file errors" and before the bytes line.
    lines.insert(lines.begin() + 7, Format("Total links expanded: %.0f", g_stat_slots[kStatLinksExpanded]));
  }
  return lines;
}
