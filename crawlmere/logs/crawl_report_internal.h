#pragma once
// Pieces of the crawl report exposed to its tests.
#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/logs/crawl_report.h"

// One line of the records file (ending in "\n"): tab-separated fields whose
// texts have "\\", tab, CR and LF written as "\\\\", "\\t", "\\r", "\\n".
std::string EncodeReportRecord(const ReportDocument& document);

// A record read back; the texts are owned.
struct ReportRecord {
  char outcome = kReportOther;
  int status = 0;
  long size = -1;
  long depth = 0;
  long milliseconds = 0;
  std::string type, url, local, referrer_url, referrer_local, reason, title;
};
// Reads one line (without its "\n"); false when it is not a whole record.
bool DecodeReportRecord(std::string_view line, ReportRecord* record);

// A JSON string literal (quotes included) that may stand inside an HTML
// <script> element: "<", ">", "&", U+2028 and U+2029 are written as \u
// escapes, as are the controls; a byte that does not start valid UTF-8 is
// read as the Latin-1 character of that value.
std::string JsonString(std::string_view text);

// The lines of the remote log that name a document or a link: the local
// name of the document whose entry a line starts, or of the link a line
// lists (both as the log writes them, escaped). Other lines give false.
bool RemoteLogEntryName(std::string_view line, std::string* local, std::string* url);
bool RemoteLogLinkName(std::string_view line, std::string* local);

// Whether a record counts as a broken link for the exit status.
bool ReportRecordIsFailure(const ReportRecord& record);
