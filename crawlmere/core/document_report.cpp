/*
 * Turns what the crawl loop knows of a finished document or a refused link into one ReportDocument
 * and passes it to the report's records. It does nothing when Report is off or the record is null.
 * ReportOutcomeFor picks the outcome letter by checking failure first, then status 304, the 2xx
 * range and 301/302. WriteReportNow fills the run figures from the statistics and the clock.
 * FinishReport writes a last, complete report, and ReportExitStatus maps its count of failures to
 * an exit status.
 */
#include "crawlmere/core/document_report.h"

#include <cstring>
#include <string>

#include "crawlmere/config/config_state.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/logs/crawl_report.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/url/url_record.h"

namespace {

constexpr int kBrokenLinkExitStatus = 8;

// A null a counts as no match, so a null reason never reaches strcmp.
bool Is(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

char ReportOutcomeFor(const FinishedDocument& done, int flags, std::string* reason) {
  // A failure is what the crawl loop calls one, as HonestResults counts it.
  if (!done.failure.empty()) {
    reason->assign(done.failure.data(), done.failure.size());
    return kReportFailed;
  }
  reason->clear();
  const int status = done.status;
  if (status == 304) return kReportUnchanged;
  // Example: with status 200, nothing stored and no check-only flag, the reason "no LocalPath,
  // nothing is stored" gives kReportChecked, and any other reason gives kReportOther.
  if (status >= 200 && status <= 299) {
    if (done.stored) return kReportStored;
    if (flags & FLAG_CHECK_ONLY) return kReportChecked;
    // Nothing stored by choice (no LocalPath) still proves the link good.
    if (Is(done.reason, "no LocalPath, nothing is stored")) return kReportChecked;
    return kReportOther;
  }
  if (status == 301 || status == 302) return kReportMoved;
  // A status such as 404 whose failure text is empty ends here as kReportOther.
  return kReportOther;
}

void NoteFinishedDocument(const UrlRecord* record, const std::string& url, const FinishedDocument& done) {
  if (!g_settings.Report || record == nullptr) return;
  std::string reason;
  ReportDocument d;
  d.outcome = ReportOutcomeFor(done, record->Flags, &reason);
  d.status = done.status;
  // With status 0 no answer came, so the record's Length is not used and the size is -1.
  d.size = done.status > 0 ? record->Length : -1;
  d.depth = record->Depth;
  d.milliseconds = done.milliseconds;
  d.type = record->Content == nullptr ? "" : record->Content;
  d.url = url;
  const std::string local = CutLocalPath(record->NewFile);
  d.local = local;
  d.referrer_url = record->Referer == nullptr ? "" : record->Referer;
  const std::string referrer_local = CutLocalPath(record->RefererPath);
  d.referrer_local = referrer_local;
  d.reason = reason;
  const std::string title = ReportTakeTitle();
  d.title = title;
  ReportNoteDocument(d);
}

void NoteRefusedLink(const UrlRecord* record, const std::string& url, bool rule_refused) {
  if (!g_settings.Report || record == nullptr) return;
  ReportDocument d;
  d.outcome = rule_refused ? kReportRefused : kReportOutside;
  d.depth = record->Depth;
  d.url = url;
  const std::string local = CutLocalPath(record->NewFile);
  d.local = local;
  d.referrer_url = record->Referer == nullptr ? "" : record->Referer;
  const std::string referrer_local = CutLocalPath(record->RefererPath);
  d.referrer_local = referrer_local;
  // The reason text is fixed here because refused links never go through ReportOutcomeFor.
  d.reason = rule_refused ? "refused by robots.txt or a Deny/Forbid rule" : "outside the restrictions";
  ReportNoteDocument(d);
}

int WriteReportNow(bool complete) {
  if (!g_settings.Report) return -1;
  ReportRunFigures figures;
  figures.start_time = StatValue(kStatStartTime);
  figures.end_time = static_cast<double>(ClockNow());
  figures.servers = StatValue(kStatServers);
  figures.linkchecking = g_settings.linkchecking;
  figures.complete = complete;
  return WriteCrawlReport(figures);
}

int FinishReport() {
  const int failed = WriteReportNow(true);
  // The records are discarded after the write, whether or not the write succeeded.
  DiscardReportRecords();
  return failed;
}

int ReportExitStatus(int failed_documents) {
  // Example: with Report and linkchecking both set, 3 failures give 8. A result of -1 (report not
  // written) gives 0.
  return g_settings.Report && g_settings.linkchecking && failed_documents > 0 ? kBrokenLinkExitStatus : 0;
}
