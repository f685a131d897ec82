#pragma once
// The crawl's side of the report (Report TRUE): what became of each
// document and each refused link, told to the report's records as they
// finish, and the report written at checkpoints and at the end.
#include <string>
#include <string_view>

struct UrlRecord;

// What the crawl loop knows of a document once it is done with it.
struct FinishedDocument {
  int status = 0;               // the answer's status; 0 when none came
  bool stored = false;          // a local file was written
  const char* reason = "";      // the loop's word for why nothing was stored
  std::string_view failure;     // why it failed ("404 bad URL", "timeout"); empty when it did not
  long milliseconds = 0;        // from choosing the record to dropping it
};

// The report's outcome letter and reason for a finished document (pure:
// for tests). The reason is empty for a document that did not fail.
char ReportOutcomeFor(const FinishedDocument& done, int flags, std::string* reason);

// Tells the report about the current document. Does nothing unless Report
// is set.
void NoteFinishedDocument(const UrlRecord* record, const std::string& url, const FinishedDocument& done);
// Tells the report about a link the restrictions refused. rule_refused: a
// Deny or Forbid rule (robots.txt's among them) refused it.
void NoteRefusedLink(const UrlRecord* record, const std::string& url, bool rule_refused);

// Writes the report now (complete: the run has ended). Returns the number
// of failed documents, or -1 when Report is off or it could not be written.
int WriteReportNow(bool complete);
// The last report of the run: written, then its records file removed.
// Returns what WriteReportNow returns.
int FinishReport();
// The exit status the report asks for: 8 when Report and linkchecking are
// set and the run met a broken link, else 0.
int ReportExitStatus(int failed_documents);
