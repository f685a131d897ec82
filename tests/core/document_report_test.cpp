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
    int flags;
    char outcome;
    const char* reason;
  };
  const Case cases[] = {
      {200, true, "", 0, kReportStored, ""},
      {203, true, "", 0, kReportStored, ""},
      {304, false, "not modified", 0, kReportUnchanged, ""},
      {200, false, "link checked only", FLAG_CHECK_ONLY, kReportChecked, ""},
      {200, false, "no LocalPath, nothing is stored", 0, kReportChecked, ""},
      {200, false, "the local file could not be written", 0, kReportFailed, "the local file could not be written"},
      {200, false, "its directory could not be made", 0, kReportFailed, "its directory could not be made"},
      {200, false, "stopped", 0, kReportOther, ""},
      {301, false, "moved", 0, kReportMoved, ""},
      {302, false, "moved", 0, kReportMoved, ""},
      {404, false, "bad URL", 0, kReportFailed, "status 404"},
      {500, false, "bad URL", 0, kReportFailed, "status 500"},
      {401, false, "authentication failed", 0, kReportFailed, "authentication failed (status 401)"},
      {407, false, "authentication failed", 0, kReportFailed, "authentication failed (status 407)"},
      {200, false, "interrupted", FLAG_BROKEN_TRANSFER, kReportFailed, "broken transfer"},
      {404, false, "interrupted", 0, kReportOther, ""},
      {0, false, "no answer", 0, kReportFailed, "no answer (no connection, timeout or request not sent)"},
      {0, false, "local copy kept", 0, kReportOther, ""},
      {0, false, "no LocalPath, images are not requested", 0, kReportOther, ""},
  };
  for (const Case& c : cases) {
    std::string reason = "left over";
    EXPECT_EQ(ReportOutcomeFor({c.status, c.stored, c.loop_reason, 0}, c.flags, &reason), c.outcome)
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
  const Case cases[] = {
      {true, true, 1, 8}, {true, true, 0, 0}, {true, true, -1, 0},
      {true, false, 3, 0}, {false, true, 3, 0}, {false, false, 3, 0},
  };
  for (const Case& c : cases) {
    g_settings.Report = c.report;
    g_settings.linkchecking = c.linkchecking;
    EXPECT_EQ(ReportExitStatus(c.failed), c.status) << c.report << c.linkchecking << c.failed;
  }
  g_settings.Report = false;
  g_settings.linkchecking = false;
}

}  // namespace
