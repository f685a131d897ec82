/*
 * Writes the execution summary to the terminal and into both logs, stamping the end-time statistic
 * first.
 */
#include "crawlmere/logs/run_summary.h"

#include <string>
#include <vector>

#include "crawlmere/base/clock.h"
#include "crawlmere/base/containers_state.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/base/display.h"

void WriteSummary() {
  // The end time is the moment the summary is written, which CloseLogs does after the document
  // list closes.
  g_stat_slots[kStatEndTime] = static_cast<double>(ClockNow());
  LogWrite(kLogBoth, "\n<hr>\n<H3>Execution summary</H3>\n");
  ShowStatus(kDisplayPlain, " ");
  const std::vector<std::string> lines = RunSummaryLines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ShowStatus(kDisplayPlain, lines[i].c_str());
    // The first figure opens the block; the others each start a new line.
    LogWrite(kLogBoth, i == 0 ? "%s\n" : "<BR>%s\n", lines[i].c_str());
  }
}
