#pragma once
// The crawl report (Report TRUE): report.html and report.json beside the
// logs, made from one compact record per document that the run appends to
// a temporary file ("report.records") as documents finish. Nothing of the
// crawl is held in memory between documents: the files are built by
// reading the records back (and the remote log for the referrers of
// failures) at each checkpoint and at the end of the run.
#include <string>
#include <string_view>

// What became of one document, as the report keeps it.
enum ReportOutcome : char {
  kReportStored = 'S',     // retrieved and stored
  kReportUnchanged = 'U',  // 304: the local copy is current
  kReportChecked = 'C',    // link checked only (nothing stored)
  kReportFailed = 'F',     // bad status, broken transfer, no answer, file not written
  kReportRefused = 'R',    // a link refused by a Deny or Forbid rule (robots.txt included)
  kReportOutside = 'X',    // a link outside the other restrictions (not a failure)
  kReportMoved = 'M',      // 301 or 302: the new location was admitted
  kReportOther = 'O',      // known, not requested, interrupted or stopped
};

// One record of the report. The texts are borrowed for the call.
struct ReportDocument {
  char outcome = kReportOther;
  int status = 0;          // the HTTP status; 0 when none came
  long size = -1;          // bytes of the document; -1 when unknown
  long depth = 0;
  long milliseconds = 0;   // the request and its answer
  std::string_view type;   // Content-Type
  std::string_view url;
  std::string_view local;  // local name, beginning with "/"
  std::string_view referrer_url;
  std::string_view referrer_local;
  std::string_view reason;  // why it failed or was refused; empty otherwise
  std::string_view title;
};

// Figures of the run that the records do not hold.
struct ReportRunFigures {
  double start_time = 0;  // seconds since the epoch
  double end_time = 0;
  double servers = 0;     // servers encountered
  bool linkchecking = false;
  bool complete = false;  // false at a checkpoint: the run goes on
};

// Appends the document's record to the records file beside the logs,
// opening it on first use. A refused link is recorded the first time only. Does nothing unless Report is set; a records
// file that cannot be written is given up silently (the report then says
// only what was written).
void ReportNoteDocument(const ReportDocument& document);
// Remembers the title of the current page for its record (the tag handler
// clears its own copy once the title is logged).
void ReportNoteTitle(std::string_view title);
// The title remembered for the current page, which is then forgotten.
std::string ReportTakeTitle();

// Writes report.json and report.html beside the logs from the records
// written so far; the records file stays, so a checkpoint's report grows
// into the next. Returns the number of failed documents (bad status,
// broken transfer, no answer), or -1 when Report is off or no file could
// be written. The remote log is read for the referrers of failures.
int WriteCrawlReport(const ReportRunFigures& figures);
// Closes and removes the records file (the end of the run).
void DiscardReportRecords();
