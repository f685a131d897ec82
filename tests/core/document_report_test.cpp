/*
 * Checks ReportOutcomeFor, which turns a document's status, stored flag, loop reason and failure
 * text, together with the record flags, into an outcome code and a reason. It also checks
 * ReportExitStatus, which turns the count of failed documents into the process exit status under
 * the Report and linkchecking settings.
 */
#include <gtest/gtest.h>

#include <string>

#include "crawlmere/config/config_state.h"
#include "crawlmere/core/document_report.h"
#include "crawlmere/logs/crawl_report.h"
#include "crawlmere/url/url_record.h"

namespace {

TEST(ReportOutcome, SaysWhatBecameOfTheDocument) {
  struct Case {
    int status;
    bool stored;
    const char* loop_reason;
    const char* failure;
    int flags;
    char outcome;
    const char* reason;
  };
  // A stored document is "stored", 304 is "unchanged", and 301 or 302 is "moved". Check-only, or a
  // 200 with no local path, is "checked". Any non-empty failure text wins over the status and
  // becomes the reason: {404, "bad URL", "404 bad URL"} fails with reason "404 bad URL", while
  // {404, "interrupted", ""} is only "other".
  const Case cases[] = {
      {200, true, "", "", 0, kReportStored, ""},
      {203, true, "", "", 0, kReportStored, ""},
      {304, false, "not modified", "", 0, kReportUnchanged, ""},
      {200, false, "link checked only", "", FLAG_CHECK_ONLY, kReportChecked, ""},
      {200, false, "no LocalPath, nothing is stored", "", 0, kReportChecked, ""},
      {200, false, "stopped", "", 0, kReportOther, ""},
      {301, false, "moved", "", 0, kReportMoved, ""},
      {302, false, "moved", "", 0, kReportMoved, ""},
      {404, false, "interrupted", "", 0, kReportOther, ""},
      {0, false, "local copy kept", "", 0, kReportOther, ""},
      {0, false, "no LocalPath, images are not requested", "", 0, kReportOther, ""},
      // A failure is what the crawl loop names one, whatever the status.
      {200, false, "the local file could not be written", "the local file could not be written", 0, kReportFailed,
       "the local file could not be written"},
      {404, false, "bad URL", "404 bad URL", 0, kReportFailed, "404 bad URL"},
      {401, false, "authentication failed", "401 authentication failed", 0, kReportFailed, "401 authentication failed"},
      {200, false, "interrupted", "200 broken transfer", FLAG_BROKEN_TRANSFER, kReportFailed, "200 broken transfer"},
      {0, false, "no answer", "connection refused", 0, kReportFailed, "connection refused"},
  };
  for (const Case& c : cases) {
    // The reason is preset to non-empty text, so the empty expectations prove the function
    // overwrites it even when nothing failed.
    std::string reason = "left over";
    EXPECT_EQ(ReportOutcomeFor({c.status, c.stored, c.loop_reason, c.failure, 0}, c.flags, &reason), c.outcome)
        << c.status << " " << c.loop_reason;
    EXPECT_EQ(reason, c.reason) << c.status << " " << c.loop_reason;
  }
}

TEST(ReportOutcome, ExitStatusEightOnlyWithReportAndLinkChecking) {
  struct Case {
    bool report, linkchecking;
    int failed;
    int status;
  };
  // Exit status 8 needs both settings on and at least one failure. With both on, 1 failure gives 8
  // while 0 or -1 give 0; with either setting off, 3 failures still give 0.
  const Case cases[] = {
      {true, true, 1, 8}, {true, true, 0, 0}, {true, true, -1, 0},
      {true, false, 3, 0}, {false, true, 3, 0}, {false, false, 3, 0},
  };
  for (const Case& c : cases) {
    g_settings.Report = c.report;
    g_settings.linkchecking = c.linkchecking;
    EXPECT_EQ(ReportExitStatus(c.failed), c.status) << c.report << c.linkchecking << c.failed;
  }
  // The settings are globals, so they are put back to off for the tests that follow.
  g_settings.Report = false;
  g_settings.linkchecking = false;
}

}  // namespace
